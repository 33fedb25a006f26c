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

// A name without a domain: Kerberos then has no realm to look up, so no
// opening here sends anything beyond the loopback port.
const char* const ADMIN = "admin";

struct HangCase {
    const char* name;
    Security security;
    bool use_kerberos;
    // Connections the server closes at once before it stops answering: one
    // turns the Kerberos attempt away, so that the TLS opening hangs.
    int close_first;
};

class OpeningTimeout : public ::testing::TestWithParam<HangCase> {};

TEST_P(OpeningTimeout, EndsWithTheTimeoutTextWithinTheConnectTimeout) {
    const HangCase& c = GetParam();
    SilentResponder server(c.close_first);
    ConnectOptions options;
    options.use_kerberos = c.use_kerberos;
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
    EXPECT_GT(server.accepted(), c.close_first);  // the hang was at the server, not before it
}

INSTANTIATE_TEST_SUITE_P(
    Steps, OpeningTimeout,
    ::testing::Values(HangCase{"TypedPassword", Security::Plain, false, 0},
#ifdef _WIN32
                      // (With libldap, no ticket at hand fails before anything is sent.)
                      HangCase{"WindowsAccountsTicket", Security::Plain, true, 0},
#endif
                      HangCase{"StartTlsAfterKerberosWasTurnedAway", Security::Plain, false, 1},
                      // An LDAPS operation with a typed password gets the sealed Kerberos connection.
                      HangCase{"LdapsOperationWithTypedPassword", Security::Ldaps, false, 0}),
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

    // Later openings are not affected: this one ends at its own deadline.
    SilentResponder later;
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
