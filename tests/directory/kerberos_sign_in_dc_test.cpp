// A typed password signs in with Kerberos first: signed and sealed, no
// certificate needed. A failure of the operator's own credentials gets its
// own words and is never tried again with a simple bind (that would count a
// second bad password); a name Kerberos cannot use goes to TLS.
#include <gtest/gtest.h>
#include <unistd.h>

#include "directory/directory_connection.h"
#include "directory/dn.h"
#include "support/dc_connect.h"
#include "support/dc_env.h"
#include "support/under_wine.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// Wine 8 cannot show a Kerberos bind: its Wldap32 asks the KDC for a ticket to
// the bare host name instead of ldap/<host>, and its Negotiate package then
// signs in with NTLM. Nor does it pass on the server's reason for a refusal.
constexpr const char* WINE_HAS_NO_KERBEROS_BIND =
    "Wine's Wldap32 asks the KDC for the bare host name instead of ldap/<host> and signs in with NTLM "
    "instead, and keeps the server's reason for a refusal to itself; checked on Windows";

const char* WRONG_PASSWORD = "Kerberos sign-in failed: the user name or password is incorrect.";

// The program's defaults: Kerberos first, then TLS (trusting the test CA
// through the program's own setting; Windows takes the computer's roots).
// The realm of a name without its domain comes from the Base DN, as the session gives it.
ConnectOptions defaults() {
    ConnectOptions options;
    options.connect_timeout_seconds = 20;
    options.ca_file = DcEnv::get().ca;
    options.realm = dns_domain_of(DcEnv::get().basedn);
    return options;
}

// MIT Kerberos on Linux hears the same refusal (client revoked) for a locked
// and a disabled account; Windows tells the two apart.
#ifdef _WIN32
const std::string LOCKED = "Kerberos sign-in failed: the account is locked out.";
const std::string DISABLED = "Kerberos sign-in failed: the account is disabled or has expired.";
#else
const std::string LOCKED = "Kerberos sign-in failed: the account is locked out or disabled.";
const std::string DISABLED = LOCKED;
#endif

std::string open_error(const std::string& name, const std::string& password) {
    // A ticket got earlier is reused until the password is edited, as the connection fields do.
    DirectoryConnection::forget_password_tickets();
    try {
        DirectoryConnection::open(DcEnv::get().host, Security::Plain, name, password, defaults());
    } catch (const DirectoryError& e) {
        return e.what();
    }
    return "(opened)";
}

// A user of its own with a password and the given account flags (and
// pwdLastSet 0, "must change", when asked), deleted at the end.
class ScratchUser {
public:
    ScratchUser(const std::string& tag, const std::string& password, std::int64_t flags, bool must_change = false)
        : conn_(open_as_admin(Security::Ldaps)) {
        sam = tag + std::to_string(getpid());
        dn = "CN=" + sam + ",CN=Users,DC=example,DC=com";
        EXPECT_TRUE(conn_->add(dn, {{"objectClass", {std::string("user")}}, {"sAMAccountName", {sam}}}))
            << conn_->result_text();
        EXPECT_TRUE(conn_->modify(dn, {{ModOp::Replace, "unicodePwd", {unicode_pwd(password)}}}))
            << conn_->result_text();
        std::vector<Modification> changes = {{ModOp::Replace, "userAccountControl", {flags}}};
        if (must_change) changes.push_back({ModOp::Replace, "pwdLastSet", {std::int64_t{0}}});
        EXPECT_TRUE(conn_->modify(dn, changes)) << conn_->result_text();
    }
    ~ScratchUser() { conn_->delete_entry(dn); }
    std::int64_t bad_password_count() {
        if (!conn_->search(dn, "(objectClass=*)", {"badPwdCount"}, std::nullopt, true) || conn_->entries().empty())
            return -1;
        const Scalar* value = conn_->entries().front().get("badPwdCount").first();
        const auto* count = value ? std::get_if<std::int64_t>(value) : nullptr;
        return count ? *count : 0;
    }
    std::string sam, dn;

private:
    std::unique_ptr<DirectoryConnection> conn_;
};

constexpr std::int64_t NORMAL_ACCOUNT = 512, DISABLED_ACCOUNT = 514;

}  // namespace

TEST(KerberosSignIn, TypedPasswordGetsASealedKerberosConnection) {
    if (under_wine()) GTEST_SKIP() << WINE_HAS_NO_KERBEROS_BIND;
    // On Windows the computer must find the test realm's KDC (for example
    // `ksetup /addkdc EXAMPLE.COM <DC address>`).
    const auto& dc = DcEnv::get();
    for (const std::string name : {dc.admin, std::string("EXAMPLE\\Administrator")}) {
        for (Security security : {Security::Plain, Security::Ldaps}) {
            SCOPED_TRACE(name + (security == Security::Ldaps ? " (LDAPS operation)" : ""));
            auto conn = DirectoryConnection::open(dc.host, security, name, dc.password, defaults());
            EXPECT_EQ(conn->protection(), Protection::Kerberos);
            ASSERT_TRUE(conn->search(dc.basedn, "(sAMAccountName=jdoe)", {"cn"}));
            EXPECT_EQ(conn->entries().size(), 1u);
        }
    }
}

TEST(KerberosSignIn, DistinguishedNameSignsInOverStartTls) {
    // Under Wine the schema is read first over the unencrypted connection:
    // its Wldap32 cannot read the long schema answer inside TLS.
    if (under_wine()) open_as_admin();
    const auto& dc = DcEnv::get();
    auto conn = DirectoryConnection::open(dc.host, Security::Plain, "CN=Administrator,CN=Users," + dc.basedn,
                                          dc.password, defaults());
    EXPECT_EQ(conn->protection(), Protection::Tls);
    EXPECT_EQ(conn->default_naming_context(), dc.basedn);
}

TEST(KerberosSignIn, WrongPasswordGetsItsOwnWordsInEitherNameForm) {
    const auto& dc = DcEnv::get();
    for (const std::string name : {dc.admin, std::string("EXAMPLE\\Administrator")}) {
        SCOPED_TRACE(name);
        // A simple bind tried after Kerberos would answer "Invalid credentials" instead.
        EXPECT_EQ(open_error(name, "not-the-password"), WRONG_PASSWORD);
    }
}

TEST(KerberosSignIn, WrongPasswordCountsOnce) {
    if (under_wine()) GTEST_SKIP() << WINE_HAS_NO_KERBEROS_BIND;
    // A domain counts bad passwords only while it has a lockout threshold
    // (the test domain keeps none, so that no test locks an account by chance).
    struct LockoutThreshold {
        std::unique_ptr<DirectoryConnection> admin = open_as_admin();
        explicit LockoutThreshold(std::int64_t value) { set(value); }
        ~LockoutThreshold() { set(0); }
        void set(std::int64_t value) {
            EXPECT_TRUE(admin->modify(DcEnv::get().basedn, {{ModOp::Replace, "lockoutThreshold", {value}}}))
                << admin->result_text();
        }
    } threshold(50);
    const std::string password = "Sign-In-Once-42";
    ScratchUser user("kc", password, NORMAL_ACCOUNT);
    const std::int64_t before = user.bad_password_count();
    EXPECT_EQ(open_error(user.sam + "@example.com", "not-the-password"), WRONG_PASSWORD);
    EXPECT_EQ(user.bad_password_count(), before + 1);
}

TEST(KerberosSignIn, AccountStatesGetTheirOwnWords) {
    if (under_wine()) GTEST_SKIP() << WINE_HAS_NO_KERBEROS_BIND;
    const auto& dc = DcEnv::get();
    const std::string password = "Account-State-42";
    struct Row {
        const char* what;
        std::string name;
        std::string expected;
    };
    ScratchUser disabled("kd", password, DISABLED_ACCOUNT);
    ScratchUser must_change("km", password, NORMAL_ACCOUNT, true);
    const std::vector<Row> rows = {
        // lklock1 is locked by the seed (tests/fixtures/seed.d/21-lockouts.sh).
        {"locked", "lklock1@example.com", LOCKED},
        {"disabled", disabled.sam + "@example.com", DISABLED},
        {"must change", must_change.sam + "@example.com",
         "Kerberos sign-in failed: the password has expired. Change it (for example with Ctrl+Alt+Del on a domain "
         "computer) and try again."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string typed = row.name.rfind("lklock1", 0) == 0 ? dc.user_password : password;
        EXPECT_EQ(open_error(row.name, typed), row.expected);
    }
}
