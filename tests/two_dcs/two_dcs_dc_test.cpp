// A domain of two domain controllers, typed by its DNS name: one is found
// through DNS and the ping, the work stays on it, and when it goes down the
// next opening moves to the other within the connect timeout.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "directory/dc_choice.h"
#include "directory/dc_list.h"
#include "directory/dn.h"
#include "directory/resolvers.h"
#include "directory/session.h"
#include "support/ping_reply.h"
#include "support/ping_responder.h"
#include "support/two_dc_env.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

class TwoDcs : public ::testing::Test {
protected:
    const TwoDcEnv& env = TwoDcEnv::get();

    void SetUp() override { dc_choice::forget(); }
    void TearDown() override {
        // Whatever a test stopped runs again for the next one.
        for (int dc : {1, 2})
            if (stopped_[dc]) env.start_dc(dc);
        dc_choice::forget();
        DirectoryConnection::forget_password_tickets();
    }

    ConnectionSettings settings(const std::string& server) const {
        ConnectOptions options;
        options.ca_file = env["TWO_DC_CA"];
        options.connect_timeout_seconds = 10;
        return {server, env["TWO_DC_BASEDN"], env["TWO_DC_ADMIN"], env["TWO_DC_PASSWORD"], options};
    }
    int number_of(const std::string& host) const { return host == env.host(1) ? 1 : host == env.host(2) ? 2 : 0; }
    void stop(int dc) {
        stopped_[dc] = true;
        env.stop_dc(dc);
    }

private:
    bool stopped_[3] = {false, false, false};
};

std::string unique_name(const char* prefix) {
    static int n = 0;
    return std::string(prefix) + std::to_string(::getpid() % 100000) + "-" + std::to_string(++n);
}

}  // namespace

TEST_F(TwoDcs, DomainNameFindsAWritableDcAndTheWorkStaysOnIt) {
    const DirectorySession session(settings(env.domain()));
    auto conn = session.connect(Security::Plain);
    const auto in_use = dc_choice::in_use(session.dc_key());
    ASSERT_TRUE(in_use);
    EXPECT_NE(number_of(in_use->host), 0) << in_use->host;
    EXPECT_EQ(conn->host(), in_use->host);
    EXPECT_EQ(in_use->site, "Default-First-Site-Name");
    EXPECT_EQ(in_use->domain, env.domain());
    // Found by its DNS name: Kerberos with the domain's realm, no certificate needed.
    EXPECT_EQ(conn->protection(), Protection::Kerberos);

    // Written, then read and moved at once by new connections: the same domain controller sees it.
    const std::string base = env["TWO_DC_BASEDN"];
    const std::string ou = "OU=" + unique_name("Moved"), sam = unique_name("dcu");
    ASSERT_TRUE(conn->add(ou + "," + base, {{"objectClass", {std::string("organizationalUnit")}}}))
        << conn->result_text();
    const std::string dn = "CN=" + sam + ",CN=Users," + base;
    ASSERT_TRUE(conn->add(dn, {{"objectClass", {std::string("user")}}, {"sAMAccountName", {sam}}}))
        << conn->result_text();
    for (int round = 0; round < 3; ++round) {
        auto next = session.connect(Security::Plain);
        EXPECT_EQ(next->host(), in_use->host);
        if (round == 0) {
            EXPECT_EQ(session.user_dn(*next, sam).unique(), dn);
            EXPECT_TRUE(next->modify_dn(dn, "CN=" + sam, ou + "," + base)) << next->result_text();
        } else {
            EXPECT_EQ(session.user_dn(*next, sam).unique(), "CN=" + sam + "," + ou + "," + base);
        }
    }
}

TEST_F(TwoDcs, FailsOverWhenTheDcInUseStopsAndStaysOnTheOther) {
    const DirectorySession session(settings(env.domain()));
    const std::string first = session.connect(Security::Plain)->host();
    const int down = number_of(first);
    ASSERT_NE(down, 0);
    stop(down);

    auto conn = session.connect(Security::Plain);
    const std::string other = env.host(3 - down);
    EXPECT_EQ(conn->host(), other);
    const auto in_use = dc_choice::in_use(session.dc_key());
    ASSERT_TRUE(in_use);
    EXPECT_EQ(in_use->host, other);
    EXPECT_EQ(in_use->failed_over_from, first);
    EXPECT_TRUE(conn->search(env["TWO_DC_BASEDN"], "(sAMAccountName=Administrator)", {"cn"}));

    // Back up again, the first one does not take the work back: it stays where it went.
    env.start_dc(down);
    EXPECT_EQ(session.connect(Security::Plain)->host(), other);
    EXPECT_EQ(session.connect(Security::Ldaps)->host(), other);
}

TEST_F(TwoDcs, BothStoppedGivesOneErrorNamingEach) {
    const DirectorySession session(settings(env.domain()));
    session.connect(Security::Plain);  // the domain found while both answer
    stop(1);
    stop(2);
    try {
        session.connect(Security::Plain);
        ADD_FAILURE() << "connected with both domain controllers stopped";
    } catch (const UnreachableError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(env.host(1)), std::string::npos) << message;
        EXPECT_NE(message.find(env.host(2)), std::string::npos) << message;
        EXPECT_NE(message.find("No domain controller of " + env.domain()), std::string::npos) << message;
    }
}

TEST_F(TwoDcs, HostNamesAndAddressesAreUsedAsTyped) {
    for (const std::string& server : {env.host(2), env["TWO_DC2_IP"]}) {
        const DirectorySession session(settings(server));
        auto conn = session.connect(Security::Plain);
        EXPECT_EQ(conn->host(), server);
        EXPECT_FALSE(dc_choice::in_use(session.dc_key())) << server;
    }
}

TEST_F(TwoDcs, PingsBothAndListsThemWithThePdcEmulator) {
    const auto replies = dc_locator::ping_all(env.domain(), {env.host(1), env.host(2)},
                                              dc_locator::Clock::now() + std::chrono::seconds(2));
    ASSERT_EQ(replies.size(), 2u);
    for (const auto& r : replies) {
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->usable());
        EXPECT_EQ(r->client_site, "Default-First-Site-Name");
    }
    EXPECT_EQ(replies[0]->host_name, env.host(1));
    EXPECT_TRUE(replies[0]->flags & dc_ping::FLAG_PDC);
    EXPECT_FALSE(replies[1]->flags & dc_ping::FLAG_PDC);

    const DirectorySession session(settings(env.domain()));
    auto conn = session.connect(Security::Plain);
    std::string error;
    auto rows = read_domain_controllers(*conn, {}, error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(rows.size(), 2u);
    ping_rows(rows, env.domain(), dc_locator::Clock::now() + std::chrono::seconds(2));
    EXPECT_EQ(rows[0].host, env.host(1));
    EXPECT_TRUE(rows[0].pdc);
    EXPECT_FALSE(rows[1].pdc);
    for (const auto& row : rows) {
        EXPECT_EQ(row.site, "Default-First-Site-Name");
        EXPECT_EQ(row.answers, std::optional<bool>(true));
    }
}

namespace {

// A domain of its own whose only domain controller is `ghost_ip`: its name
// `<sub>-dc.<domain>` and its SRV record, written into the domain's DNS.
std::string add_ghost_domain(const TwoDcEnv& env, const std::string& sub, const std::string& ghost_ip) {
    const std::string zone = env.domain();
    const std::string auth = " -U '" + env["TWO_DC_ADMIN"] + "%" + env["TWO_DC_PASSWORD"] + "' >/dev/null";
    EXPECT_EQ(std::system(
                  ("samba-tool dns add " + env.host(1) + " " + zone + " " + sub + "-dc A " + ghost_ip + auth).c_str()),
              0);
    EXPECT_EQ(std::system(("samba-tool dns add " + env.host(1) + " " + zone + " _ldap._tcp.dc._msdcs." + sub +
                           " SRV '" + sub + "-dc." + zone + " 389 0 100'" + auth)
                              .c_str()),
              0);
    return sub + "." + zone;
}

// Every ping answered with a name that points at itself.
std::string looping_answer(const std::string& request) {
    const std::string head = test::le(23, 2) + test::le(0, 2) + test::le(0x13fd, 4) + std::string(16, '\1');
    return test::ping_datagram(test::request_id(request), head + test::pointer(24));
}

// Takes TCP connections on port 389 of `ip` into its backlog and never answers.
class StalledLdapPort {
public:
    explicit StalledLdapPort(const char* ip) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(389);
        inet_pton(AF_INET, ip, &a.sin_addr);
        listening_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 16) == 0;
    }
    ~StalledLdapPort() { close(fd_); }
    bool listening() const { return listening_; }

private:
    int fd_ = -1;
    bool listening_ = false;
};

}  // namespace

TEST_F(TwoDcs, SrvRecordsOfDcsThatDoNotAnswerEndWithinTheBound) {
    // A domain of its own whose only domain controller is an address where
    // no LDAP server listens, and whose ping answer is hostile.
    const std::string ghost_ip = "127.0.0.29";
    const std::string sub = unique_name("ghost"), domain = add_ghost_domain(env, sub, ghost_ip);
    test::PingResponder responder(ghost_ip.c_str(), looping_answer);
    ASSERT_TRUE(responder.bound());

    auto s = settings(domain);
    s.options.connect_timeout_seconds = 3;
    const DirectorySession session(s);
    try {
        session.connect(Security::Plain);
        ADD_FAILURE() << "connected to a domain controller that does not exist";
    } catch (const UnreachableError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(sub + "-dc." + env.domain()), std::string::npos) << message;
    }
    EXPECT_GT(responder.answered(), 0);  // asked, and its answer was left aside
}

TEST_F(TwoDcs, ADcThatStallsEndsAtTheTimeoutAndTheQuitEndsItAtOnce) {
    // Its LDAP port takes the connection and never answers (StartTLS waits);
    // its ping gets no answer at all.
    const std::string ghost_ip = "127.0.0.27";
    const std::string domain = add_ghost_domain(env, unique_name("stall"), ghost_ip);
    StalledLdapPort stalled(ghost_ip.c_str());
    ASSERT_TRUE(stalled.listening());
    auto s = settings(domain);
    s.options.connect_timeout_seconds = 2;
    const DirectorySession session(s);
    try {
        session.connect(Security::Plain);
        ADD_FAILURE() << "connected to a domain controller that never answers";
    } catch (const UnreachableError& e) {
        EXPECT_NE(std::string(e.what()).find("within 2 seconds"), std::string::npos) << e.what();
    }

    // The program quitting while the opening waits on it: it ends at once,
    // as a closed connection, not as one more domain controller that did not answer.
    s.options.connect_timeout_seconds = 60;
    const DirectorySession waiting(s);
    std::thread quit([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        DirectoryConnection::abort_all();
    });
    try {
        waiting.connect(Security::Plain);
        ADD_FAILURE() << "connected to a domain controller that never answers";
    } catch (const UnreachableError& e) {
        ADD_FAILURE() << "the quit was taken for an unreachable domain controller: " << e.what();
    } catch (const DirectoryError& e) {
        EXPECT_NE(std::string(e.what()).find("was closed while connecting"), std::string::npos) << e.what();
    }
    quit.join();
    DirectoryConnection::end_abort();
}
