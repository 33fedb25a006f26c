// A typed password on a domain controller whose certificate this computer
// does not trust (Samba's own self-signed one) and that refuses simple binds
// without protection: the program gets a Kerberos ticket from the password,
// in memory only, and signs in signed and sealed. Runs against the second
// test domain controller (the untrusted_dc fixture, see tests/CMakeLists.txt).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "directory/account_operations.h"
#include "directory/computer_operations.h"
#include "directory/directory_connection.h"
#include "directory/session.h"
#include "support/dc_env.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// The untrusted domain controller's dc.env, named by TAVIMOR_UNTRUSTED_DC_ENV.
const std::map<std::string, std::string>& untrusted_dc() {
    static const auto values = [] {
        const char* file = std::getenv("TAVIMOR_UNTRUSTED_DC_ENV");
        if (!file || !*file) throw std::runtime_error("TAVIMOR_UNTRUSTED_DC_ENV names no dc.env (run with ctest)");
        return DcEnv::read_env_file(file);
    }();
    return values;
}

std::string dc(const std::string& name) { return untrusted_dc().at(name); }

// The Kerberos library finds the test KDC through the test's krb5.conf (as it
// would through DNS in a real domain); the default ticket cache points at a
// file that must never be written.
class PasswordKerberosTest : public ::testing::Test {
protected:
    TempDir scratch;
    std::string cache_file = (scratch.path() / "krb5cc").string();
    std::set<std::string> tmp_before = tmp_files();

    ScopedEnv krb5_config{"KRB5_CONFIG"}, krb5_ccache{"KRB5CCNAME"};

    void SetUp() override {
        krb5_config.set(dc("DC_KRB5_CONFIG"));
        krb5_ccache.set("FILE:" + cache_file);
        DirectoryConnection::forget_password_tickets();
    }
    void TearDown() override {
        DirectoryConnection::forget_password_tickets();
        // No credential cache written anywhere: not the default one, not in /tmp.
        EXPECT_FALSE(std::filesystem::exists(cache_file));
        for (const auto& name : tmp_files())
            EXPECT_TRUE(tmp_before.count(name) || name.find("krb5cc") == std::string::npos) << name;
    }

    static std::set<std::string> tmp_files() {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/tmp", ec)) names.insert(entry.path().string());
        return names;
    }

    static ConnectionSettings settings(const std::string& admin, const std::string& password) {
        return {dc("DC_HOST"), dc("DC_BASEDN"), admin, password, {}};
    }
};

std::string open_error(const ConnectionSettings& settings, Security security = Security::Plain) {
    try {
        DirectorySession(settings).connect(security);
    } catch (const DirectoryError& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

TEST_F(PasswordKerberosTest, ATypedPasswordDoesEveryOperationSignedAndSealed) {
    const std::string password = dc("DC_PASSWORD");
    for (const std::string admin : {"Administrator@example.com", "EXAMPLE\\Administrator"}) {
        SCOPED_TRACE(admin);
        const DirectorySession session(settings(admin, password));

        // A lookup.
        auto conn = session.connect(Security::Plain);
        EXPECT_EQ(conn->protection(), Protection::Kerberos);
        EXPECT_EQ(session.user_dn(*conn, "jdoe").unique(), "CN=John Doe,OU=Staff,DC=example,DC=com");

        // LAPS and a new user's password need the protected connection: the sealed one.
        auto secure = session.connect(Security::Ldaps);
        EXPECT_EQ(secure->protection(), Protection::Kerberos);
        const LapsLookup laps = read_laps(*secure, "CN=LAPS-WIN,OU=Fleet," + dc("DC_BASEDN"));
        EXPECT_TRUE(laps.error.isEmpty()) << laps.error.toStdString();
        ASSERT_TRUE(laps.reading.has_value());
        EXPECT_FALSE(laps.reading->password.value_or("").empty());

        const QString sam = QString("pk%1%2").arg(getpid() % 100000).arg(admin.front() == 'A' ? "a" : "b");
        NewUser user;
        user.first = "Kerb";
        user.last = sam;
        user.sam = sam;
        user.password = "Kp-" + sam + "-longEnough9!";
        user.names =
            new_user_names(user.first, user.last, user.sam, "OU=Staff," + QString::fromStdString(dc("DC_BASEDN")),
                           QString::fromStdString(dc("DC_BASEDN")));
        const Outcome created = create_user(*secure, user);
        ASSERT_TRUE(created.succeeded) << created.message.toStdString();

        // A write on the everyday connection, then the account goes again.
        const std::string dn = user.names.dn.toStdString();
        const Outcome disabled = set_account_disabled(*conn, dn, true, sam);
        EXPECT_TRUE(disabled.succeeded) << disabled.message.toStdString();
        EXPECT_TRUE(conn->delete_entry(dn)) << conn->result_text();
    }
}

TEST_F(PasswordKerberosTest, RefusalsGiveTheirOwnBoxes) {
    struct Case {
        const char* what;
        ConnectionSettings settings;
        std::string expected;
    } cases[] = {
        {"wrong password", settings("Administrator@example.com", "not-the-password"),
         "Kerberos sign-in failed: the user name or password is incorrect."},
        {"wrong password, domain name form", settings("EXAMPLE\\Administrator", "not-the-password"),
         "Kerberos sign-in failed: the user name or password is incorrect."},
        {"unknown user", settings("nobody-here@example.com", "whatever"),
         "Kerberos sign-in failed: the user name or password is incorrect."},
    };
    for (const auto& c : cases) EXPECT_EQ(open_error(c.settings), c.expected) << c.what;
}

TEST_F(PasswordKerberosTest, ANameOfAnotherRealmIsAskedOfTheDomainControllerTyped) {
    // No KDC is configured for that realm, and none is looked up in DNS: the
    // domain controller typed is asked, and knows no such account.
    EXPECT_EQ(open_error(settings("Administrator@no-such-realm.test", dc("DC_PASSWORD"))),
              "Kerberos sign-in failed: the user name or password is incorrect.");
}

TEST_F(PasswordKerberosTest, TheTicketIsHeldUntilThePasswordIsEdited) {
    const std::string password = dc("DC_PASSWORD");
    const DirectorySession session(settings("Administrator@example.com", password));
    EXPECT_EQ(session.connect(Security::Plain)->protection(), Protection::Kerberos);
    // Held: a second opening asks the KDC for nothing, not even the service
    // ticket, while the configuration names a KDC that is not there.
    const std::string config = (scratch.path() / "krb5.conf").string();
    std::ofstream(config) << "[realms]\n    EXAMPLE.COM = {\n        kdc = 127.0.0.1:9\n    }\n";
    krb5_config.set(config);
    EXPECT_EQ(session.connect(Security::Plain)->protection(), Protection::Kerberos);
    // Dropped, as an edit of the password field does: the next opening asks
    // the KDC again, so a wrong password is refused.
    krb5_config.set(dc("DC_KRB5_CONFIG"));
    DirectoryConnection::forget_password_tickets();
    EXPECT_EQ(open_error(settings("Administrator@example.com", "not-the-password")),
              "Kerberos sign-in failed: the user name or password is incorrect.");
}
