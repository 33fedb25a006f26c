// An opening that a server leaves hanging ends within the connect timeout,
// whichever step the server stops answering at, and abort_all ends it at
// once. The server is a loopback port that accepts and never answers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "directory/directory_connection.h"
#include "support/silent_responder.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

using Clock = std::chrono::steady_clock;

// A name without a domain: without a realm given, Kerberos is not tried.
const char* const ADMIN = "admin";

struct HangCase {
    const char* name;
    Security security;
    bool use_kerberos;
    // A realm for the name: Kerberos is tried first, at port 88 of the
    // address typed, where nothing listens, so that the TLS opening hangs.
    const char* realm = "";
};

class OpeningTimeout : public ::testing::TestWithParam<HangCase> {};

TEST_P(OpeningTimeout, EndsWithTheTimeoutTextWithinTheConnectTimeout) {
    const HangCase& c = GetParam();
    SilentResponder server;
    ConnectOptions options;
    options.use_kerberos = c.use_kerberos;
    options.realm = c.realm;
    options.connect_timeout_seconds = 3;
    const auto start = Clock::now();
    std::string error;
    try {
        DirectoryConnection::open(server.address(), c.security, ADMIN, "secret", options);
    } catch (const DirectoryError& e) {
        error = e.what();
    }
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(error,
              "No answer from the domain controller " + server.address() + " within 3 seconds while connecting.");
    EXPECT_LT(elapsed, std::chrono::seconds(3 + 5));
    EXPECT_GT(server.accepted(), 0);  // the hang was at the server, not before it
}

INSTANTIATE_TEST_SUITE_P(Steps, OpeningTimeout,
                         ::testing::Values(HangCase{"TypedPassword", Security::Plain, false},
#ifdef _WIN32
                                           // (With libldap, no ticket at hand fails before anything is sent.)
                                           HangCase{"WindowsAccountsTicket", Security::Plain, true},
#endif
                                           HangCase{"StartTlsAfterKerberosFoundNoKdc", Security::Plain, false,
                                                    "EXAMPLE.TEST"},
                                           // An LDAPS operation with a typed password: TLS from the first byte.
                                           HangCase{"LdapsOperationWithTypedPassword", Security::Ldaps, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OpeningAbort, AbortAllEndsAnOpeningThatWaits) {
    SilentResponder server;
    ConnectOptions options;
    options.connect_timeout_seconds = 60;
    std::string error;
    const auto start = Clock::now();
    std::thread opener([&] {
        try {
            DirectoryConnection::open(server.address(), Security::Plain, ADMIN, "secret", options);
        } catch (const DirectoryError& e) {
            error = e.what();
        }
    });
    while (server.accepted() == 0 && Clock::now() - start < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    DirectoryConnection::abort_all();
    opener.join();
    EXPECT_EQ(error, "The connection to the domain controller " + server.address() + " was closed while connecting.");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(options.connect_timeout_seconds));

    // The quit stays in force: an opening begun afterwards ends at once...
    SilentResponder later;
    try {
        DirectoryConnection::open(later.address(), Security::Plain, ADMIN, "secret", options);
        ADD_FAILURE() << "opened a connection while the program quits";
    } catch (const DirectoryError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The connection to the domain controller " + later.address() + " was closed while connecting.");
    }
    EXPECT_EQ(later.accepted(), 0);

    // ...until it is lifted; then an opening ends at its own deadline again.
    DirectoryConnection::end_abort();
    options.connect_timeout_seconds = 2;
    try {
        DirectoryConnection::open(later.address(), Security::Plain, ADMIN, "secret", options);
        ADD_FAILURE() << "opened a connection to a server that never answers";
    } catch (const DirectoryError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "No answer from the domain controller " + later.address() + " within 2 seconds while connecting.");
    }
}

}  // namespace
