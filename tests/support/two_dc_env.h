#pragma once
// The domain of two domain controllers that scripts/two-dcs.sh starts (the
// ctest fixture two_dcs): its two-dc.env, named by TAVIMOR_TWO_DC_ENV, and
// stopping or starting one of its domain controllers. Its names resolve only
// inside its mount namespace, where ctest runs these tests.
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "directory/account_changes.h"
#include "directory/directory_connection.h"
#include "support/dc_env.h"

namespace tavimor::testing {

struct TwoDcEnv {
    std::map<std::string, std::string> values;

    static const TwoDcEnv& get() {
        static const TwoDcEnv env = [] {
            const char* file = std::getenv("TAVIMOR_TWO_DC_ENV");
            if (!file || !*file)
                throw std::runtime_error("no two-DC domain: run these tests with ctest, which starts one");
            return TwoDcEnv{DcEnv::read_env_file(file)};
        }();
        return env;
    }
    std::string operator[](const std::string& name) const {
        const auto it = values.find(name);
        if (it == values.end()) throw std::runtime_error(name + " is missing in two-dc.env");
        return it->second;
    }
    std::string domain() const { return (*this)["TWO_DC_DOMAIN"]; }
    std::string host(int dc) const { return (*this)["TWO_DC" + std::to_string(dc) + "_HOST"]; }

    // scripts/two-dcs.sh with `command` (stop-dc, start-dc, replicate) on this domain.
    static int script(const std::string& command) {
        const std::string line = std::string(TAVIMOR_FIXTURES) + "/../../scripts/two-dcs.sh " + command;
        return std::system(line.c_str());
    }
    void stop_dc(int dc) const { script("stop-dc " + (*this)["TWO_DC_DIR"] + " " + std::to_string(dc)); }
    void start_dc(int dc) const { script("start-dc " + (*this)["TWO_DC_DIR"] + " " + std::to_string(dc)); }
    // A user that signs in with `password`, written on the first domain
    // controller and replicated to the second; gives its DN.
    std::string create_user(const std::string& sam, const std::string& password) const {
        ConnectOptions options;
        options.ca_file = (*this)["TWO_DC_CA"];
        auto admin = DirectoryConnection::open(host(1), Security::Plain, (*this)["TWO_DC_ADMIN"],
                                               (*this)["TWO_DC_PASSWORD"], options);
        const std::string dn = "CN=" + sam + ",CN=Users," + (*this)["TWO_DC_BASEDN"];
        if (!admin->add(dn, {{"objectClass", {std::string("user")}},
                             {"sAMAccountName", {sam}},
                             {"unicodePwd", {unicode_pwd_value(QString::fromStdString(password))}},
                             {"userAccountControl", {std::int64_t{512}}}}))
            throw std::runtime_error("could not create " + sam + ": " + admin->result_text());
        replicate();
        return dn;
    }
    // Wrong passwords typed against domain controller `dc` alone, as a device
    // with a stale password does (a simple bind: a Kerberos sign-in could be
    // sent to another domain controller's KDC). Gives how many were refused.
    int wrong_passwords(int dc, const std::string& sam, int times) const {
        // The program's own LDAP setting keeps ldapwhoami from reading the CA from the environment.
        const std::string command = "env -u LDAPNOINIT LDAPTLS_CACERT='" + (*this)["TWO_DC_CA"] +
                                    "' ldapwhoami -ZZ -x -H ldap://" + host(dc) + " -D '" + sam + "@" + domain() +
                                    "' -w not-the-password >/dev/null 2>&1";
        int refused = 0;
        for (int i = 0; i < times; ++i) refused += std::system(command.c_str()) != 0;
        return refused;
    }
    // Makes what was written on either domain controller visible on the other now.
    void replicate() const { script("replicate " + (*this)["TWO_DC_DIR"]); }
};

}  // namespace tavimor::testing
