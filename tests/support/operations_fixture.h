#pragma once
// Shared helpers of the window-free operation tests: a DirectorySession on the
// test domain controller, an administrator connection of the test's own for
// setting up and checking, objects with names unique to this process, and
// their removal at the end of each test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "directory/directory_connection.h"
#include "directory/dn.h"
#include "directory/session.h"
#include "support/bind_check.h"
#include "support/dc_connect.h"
#include "support/dc_env.h"

namespace tavimor::testing {

inline const std::string DOMAIN_DN = "DC=example,DC=com";
inline const std::string ACCT_TESTS_OU = "OU=AcctTests,DC=example,DC=com";
inline const std::string ACCT_DEST_OU = "OU=Dest,OU=AcctTests,DC=example,DC=com";
inline const std::string FLEET_OU = "OU=Fleet,DC=example,DC=com";
inline const std::string LAB_OU = "OU=Lab,OU=Fleet,DC=example,DC=com";

// The connection fields as the operator would type them for the test domain
// controller; `server` replaces the host (a relay in front of it).
inline ConnectionSettings dc_settings(const std::string& server = {}, const std::string& base_dn = {}) {
    const auto& dc = DcEnv::get();
    return {server.empty() ? dc.host : server, base_dn.empty() ? dc.basedn : base_dn, dc.admin, dc.password,
            dc_test_options()};
}

// A name no other test or run on this domain uses (sAMAccountName allows 20 characters).
inline std::string unique_name(const std::string& prefix) {
    static std::atomic<int> counter{0};
    return prefix + std::to_string(getpid() % 100000) + "x" + std::to_string(++counter);
}

class OperationsDcTest : public ::testing::Test {
protected:
    std::unique_ptr<DirectoryConnection> admin;  // the test's own administrator connection (LDAPS)

    void SetUp() override {
        const auto& dc = DcEnv::get();
        admin = DirectoryConnection::open(dc.host, Security::Ldaps, dc.admin, dc.password, dc_test_options());
    }

    // Removes every object the test made, wherever it was moved to (found by
    // sAMAccountName), and everything below it.
    void TearDown() override {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            if (!admin->search(DOMAIN_DN, "(sAMAccountName=" + *it + ")", {"cn"}) || admin->entries().empty()) continue;
            const std::string dn = admin->entries().front().dn();
            admin->search(dn, "(objectClass=*)", {"cn"});
            auto below = admin->entries();
            std::sort(below.begin(), below.end(),
                      [](const auto& a, const auto& b) { return a.dn().size() > b.dn().size(); });
            for (const auto& e : below) admin->delete_entry(e.dn());
        }
    }

    // A user (no password) in `ou` with the given userAccountControl.
    std::string make_user(const std::string& sam, const std::string& ou = ACCT_TESTS_OU, std::int64_t uac = 514,
                          const std::string& cn = {}) {
        const std::string dn = "CN=" + escape_dn_value(cn.empty() ? sam : cn) + "," + ou;
        const bool added = admin->add(dn, {{"objectClass", {std::string("user")}},
                                           {"sAMAccountName", {sam}},
                                           {"userPrincipalName", {sam + "@example.com"}},
                                           {"userAccountControl", {std::int64_t{546}}}});
        EXPECT_TRUE(added) << dn << ": " << admin->result_text();
        made_.push_back(sam);
        if (added && uac != 546)
            EXPECT_TRUE(admin->modify(dn, {{ModOp::Replace, "userAccountControl", {uac}}})) << admin->result_text();
        return dn;
    }

    std::string make_group(const std::string& cn, const std::vector<std::string>& members = {},
                           const std::string& sam = {}) {
        const std::string dn = "CN=" + escape_dn_value(cn) + "," + ACCT_TESTS_OU;
        const std::string account = sam.empty() ? cn : sam;
        std::vector<AddAttribute> attrs = {{"objectClass", {std::string("group")}}, {"sAMAccountName", {account}}};
        if (!members.empty()) attrs.push_back({"member", std::vector<WriteValue>(members.begin(), members.end())});
        EXPECT_TRUE(admin->add(dn, attrs)) << dn << ": " << admin->result_text();
        made_.push_back(account);
        return dn;
    }

    struct Computer {
        std::string name;  // sAMAccountName without "$"
        std::string dn;
    };
    // A workstation account; its cn is `cn_prefix` followed by the account name.
    Computer make_computer(const std::string& parent = FLEET_OU, std::int64_t uac = 4096,
                           const std::string& cn_prefix = {}) {
        const std::string name = unique_name("CO-");
        const std::string cn = cn_prefix + name;
        const std::string dn = "CN=" + escape_dn_value(cn) + "," + parent;
        EXPECT_TRUE(admin->add(dn, {{"objectClass", {std::string("computer")}},
                                    {"cn", {cn}},
                                    {"sAMAccountName", {name + "$"}},
                                    {"userAccountControl", {uac}}}))
            << dn << ": " << admin->result_text();
        made_.push_back(name + "$");
        return {name, dn};
    }

    // Remembers a name this test created by other means, for removal at the end.
    void forget_later(const std::string& sam) { made_.push_back(sam); }

    // The attribute as a whole number, or -1 when the entry or the value is missing.
    std::int64_t read_int(const std::string& dn, const std::string& attribute) {
        if (!admin->search(dn, "(objectClass=*)", {attribute}, std::nullopt, true) || admin->entries().empty())
            return -1;
        const Scalar* v = admin->entries().front().get(attribute).first();
        if (!v) return -1;
        if (const auto* n = std::get_if<std::int64_t>(v)) return *n;
        return std::stoll(scalar_text(*v));
    }

    std::string read_text(const std::string& dn, const std::string& attribute) {
        if (!admin->search(dn, "(objectClass=*)", {attribute}, std::nullopt, true) || admin->entries().empty())
            return {};
        return admin->entries().front().text(attribute);
    }

    bool exists(const std::string& dn) {
        return admin->search(dn, "(objectClass=*)", {"cn"}, std::nullopt, true) && !admin->entries().empty();
    }

    std::vector<std::string> members(const std::string& group_dn) {
        std::vector<std::string> out;
        if (!admin->search(group_dn, "(objectClass=*)", {"member"}, std::nullopt, true) || admin->entries().empty())
            return out;
        for (const auto& v : admin->entries().front().get("member").values()) out.push_back(scalar_text(v));
        std::sort(out.begin(), out.end());
        return out;
    }

    // The password of the seeded users (never printed).
    static std::string seeded_user_password() {
        const char* pw = std::getenv("DC_USER_PASSWORD");
        return pw ? pw : "";
    }

private:
    std::vector<std::string> made_;
};

}  // namespace tavimor::testing
