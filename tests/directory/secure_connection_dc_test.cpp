// How the everyday connection is protected and bounded in time, against a
// domain controller that refuses simple binds on unencrypted LDAP.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "directory/directory_connection.h"
#include "support/dc_connect.h"
#include "support/dc_env.h"
#include "support/loopback_relay.h"
#include "support/scoped_env.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// Signs in with the administrator account and password from DcEnv, so the tests differ only in
// host, security and options. A failed open leaves as a DirectoryError.
std::unique_ptr<DirectoryConnection> open_admin(const std::string& host, Security security,
                                                const ConnectOptions& options = dc_test_options()) {
    const auto& dc = DcEnv::get();
    return DirectoryConnection::open(host, security, dc.admin, dc.password, options);
}

// Turns a failed open into its message. A successful open gives "(no error)", so a test that
// expects a refusal then fails on the text comparison and prints that marker.
std::string open_error(const std::string& host, Security security, const ConnectOptions& options = dc_test_options()) {
    try {
        open_admin(host, security, options);
    } catch (const DirectoryError& e) {
        return e.what();
    }
    return "(no error)";
}

// Points the Kerberos library at the test KDC and a ticket cache for the test.
class KerberosEnvironment {
public:
    // Build this object before opening a connection and keep it in scope during the open, because
    // the sign-in reads both variables from the environment.
    explicit KerberosEnvironment(const std::string& ccache)
        : config_("KRB5_CONFIG", DcEnv::get().krb5_config()), cache_("KRB5CCNAME", ccache) {}

private:
    ScopedEnv config_, cache_;
};

// The test defaults with Kerberos switched on; the timeouts and other options stay those of
// dc_test_options().
ConnectOptions kerberos() {
    ConnectOptions options = dc_test_options();
    options.use_kerberos = true;
    return options;
}

}  // namespace

TEST(SecureConnection, EverydayConnectionUsesStartTlsWhereSimpleBindsNeedIt) {
    const auto& dc = DcEnv::get();
    // Security::Plain names the starting point only. This controller refuses a simple bind without
    // encryption, so an open that succeeds has encrypted the connection before the bind.
    auto conn = open_admin(dc.host, Security::Plain);
    ASSERT_TRUE(conn->search(dc.basedn, "(sAMAccountName=jdoe)", {"cn"})) << conn->result_text();
    EXPECT_EQ(conn->entries().size(), 1u);
}

TEST(SecureConnection, UnencryptedOptOutIsRefusedByADomainThatRequiresSigning) {
    ConnectOptions options = dc_test_options();
    // This option is the only difference from the test above, so the refusal below comes from the
    // bind going out unencrypted.
    options.allow_unencrypted = true;
    const std::string error = open_error(DcEnv::get().host, Security::Plain, options);
    EXPECT_NE(error.find("Strong(er) authentication required"), std::string::npos) << error;
}

TEST(SecureConnection, KerberosTicketSignsInWithoutAPassword) {
    const auto& dc = DcEnv::get();
    KerberosEnvironment krb(dc.krb5_ccache());
    // User and password are empty in both rounds, so only the ticket can identify the
    // administrator. The trace names the round that failed.
    for (Security security : {Security::Plain, Security::Ldaps}) {
        SCOPED_TRACE(security == Security::Plain ? "ldap with sealing" : "ldaps");
        auto conn = DirectoryConnection::open(dc.host, security, "", "", kerberos());
        ASSERT_TRUE(conn->search(dc.basedn, "(sAMAccountName=jdoe)", {"cn"})) << conn->result_text();
        EXPECT_EQ(conn->entries().size(), 1u);
    }
}

TEST(SecureConnection, KerberosWithoutATicketSaysSo) {
    // The cache path names a file that does not exist, so a ticket the developer holds elsewhere
    // cannot make the sign-in succeed.
    KerberosEnvironment krb("FILE:/nonexistent/tavimor-no-ticket");
    const std::string error = open_error(DcEnv::get().host, Security::Plain, kerberos());
    // rfind with position 0 matches at the start only, so this is a prefix test; the reason that
    // follows it is checked separately.
    EXPECT_EQ(error.rfind("Kerberos sign-in failed: ", 0), 0u) << error;
    EXPECT_NE(error.find("There is no Kerberos ticket."), std::string::npos) << error;
}

TEST(SecureConnection, ASilentServerEndsTheOpeningWithinTheConnectTimeout) {
    // Accepts the connection and never answers.
    LoopbackRelay silent(DcEnv::get().host, 389,
                         [](std::string_view, std::string_view) { return RelayAction::Swallow; });
    ConnectOptions options = dc_test_options();
    // The expected message repeats this number, so change both together. A short limit also keeps
    // the test quick.
    options.connect_timeout_seconds = 2;
    const std::string error = open_error(silent.address(), Security::Plain, options);
    EXPECT_EQ(error,
              "No answer from the domain controller " + silent.address() + " within 2 seconds while connecting.");
}

TEST(SecureConnection, ARequestWithNoAnswerEndsWithinTheOperationTimeoutAndTheConnectionIsGivenUp) {
    const auto& dc = DcEnv::get();
    // Passes everything until a search names employeeID, then stays silent.
    LoopbackRelay relay(dc.host, 389, RelayTls::in_folder(dc.tls_dir()), [](std::string_view, std::string_view sent) {
        // The decision is made on the request's content: the attribute name from the search filter
        // appears in it as plain text. Opening and binding do not mention it, so they pass.
        return sent.find("employeeID") != std::string_view::npos ? RelayAction::Swallow : RelayAction::Pass;
    });
    ConnectOptions options = dc_test_options();
    // One second also covers the singular wording, "1 second", where the connect test above
    // expects "2 seconds".
    options.operation_timeout_seconds = 1;
    auto conn = open_admin(relay.address(), Security::Plain, options);
    const std::string expected =
        "No answer from the domain controller " + relay.address() + " within 1 second; the request was given up.";
    try {
        conn->search(dc.basedn, "(employeeID=1)", {"cn"});
        // FAIL() records the failure and returns from the test, so it is not caught by the handler
        // below.
        FAIL() << "the search did not time out";
    } catch (const DirectoryError& e) {
        EXPECT_EQ(std::string(e.what()), expected);
    }
    // Later requests give the same error at once instead of waiting again.
    try {
        conn->search(dc.basedn, "(sAMAccountName=jdoe)", {"cn"});
        FAIL() << "a given-up connection answered";
    } catch (const DirectoryError& e) {
        EXPECT_EQ(std::string(e.what()), expected);
    }
}

TEST(SecureConnection, KerberosCarriesTheEncryptedOperations) {
    // The new user's password is only accepted over an encrypted connection;
    // with a ticket that is the sealed one.
    const auto& dc = DcEnv::get();
    KerberosEnvironment krb(dc.krb5_ccache());
    auto conn = DirectoryConnection::open(dc.host, Security::Ldaps, "", "", kerberos());
    // The process id keeps the name apart from an entry that an interrupted earlier run may have
    // left behind.
    const std::string dn = "CN=krb-" + std::to_string(getpid()) + ",OU=Staff," + dc.basedn;
    ASSERT_TRUE(
        conn->add(dn, {{"objectClass", {std::string("user")}}, {"sAMAccountName", {"krb" + std::to_string(getpid())}}}))
        << conn->result_text();
    // The double quotes belong to the value: Active Directory takes unicodePwd as the quoted
    // password in UTF-16, low byte first.
    const std::string quoted = "\"Kx-" + std::to_string(getpid()) + "-longEnough9!\"";
    Bytes value;
    // Adding a zero after each character gives UTF-16 for ASCII only. The opening quote becomes
    // the bytes 22 00, and K becomes 4B 00.
    for (char c : quoted) {
        value.push_back(static_cast<unsigned char>(c));
        value.push_back(0);
    }
    // EXPECT instead of ASSERT, so that the entry is still deleted when the password is refused.
    EXPECT_TRUE(conn->modify(dn, {{ModOp::Replace, "unicodePwd", {value}}})) << conn->result_text();
    EXPECT_TRUE(conn->delete_entry(dn)) << conn->result_text();
}
