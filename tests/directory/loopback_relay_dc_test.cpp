// The loopback relay the fault tests put in front of the DC: with the DC's TLS
// material it terminates StartTLS, so that faults still see the client's
// requests in plaintext; without it, it relays bytes it never looks inside.
#include "support/loopback_relay.h"

#include <gtest/gtest.h>
#include <ldap.h>
#include <sys/time.h>

#include "support/dc_env.h"

using namespace tavimor::testing;

namespace {

RelayTls dc_tls() { return RelayTls::in_folder(DcEnv::get().tls_dir()); }

// Cut when a request naming lockoutTime is sent: what the lookups do.
constexpr const char* marker = "lockoutTime";

// A libldap client on ldap://<address> that verifies the server's
// certificate under the DC's CA when it starts TLS.
class Client {
public:
    explicit Client(const std::string& address) {
        const std::string url = "ldap://" + address;
        EXPECT_EQ(ldap_initialize(&ld_, url.c_str()), LDAP_SUCCESS);
        int version = LDAP_VERSION3;
        ldap_set_option(ld_, LDAP_OPT_PROTOCOL_VERSION, &version);
        ldap_set_option(ld_, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
        int demand = LDAP_OPT_X_TLS_DEMAND;
        ldap_set_option(ld_, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
        ldap_set_option(ld_, LDAP_OPT_X_TLS_CACERTFILE, DcEnv::get().ca.c_str());
        int is_server = 0;
        ldap_set_option(ld_, LDAP_OPT_X_TLS_NEWCTX, &is_server);
    }
    ~Client() { ldap_unbind_ext_s(ld_, nullptr, nullptr); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    int start_tls() { return ldap_start_tls_s(ld_, nullptr, nullptr); }
    bool tls_active() { return ldap_tls_inplace(ld_) != 0; }
    int bind_admin() {
        const auto& dc = DcEnv::get();
        berval cred{static_cast<ber_len_t>(dc.password.size()), const_cast<char*>(dc.password.data())};
        return ldap_sasl_bind_s(ld_, dc.admin.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
    }
    // jdoe's entry with `attribute`: the result code, and in `entries` how
    // many entries came.
    int search_jdoe(const char* attribute, int* entries = nullptr) {
        char* attrs[] = {const_cast<char*>(attribute), nullptr};
        LDAPMessage* res = nullptr;
        const int rc = ldap_search_ext_s(ld_, DcEnv::get().basedn.c_str(), LDAP_SCOPE_SUBTREE, "(sAMAccountName=jdoe)",
                                         attrs, 0, nullptr, nullptr, nullptr, 0, &res);
        if (entries) *entries = res ? ldap_count_entries(ld_, res) : -1;
        ldap_msgfree(res);
        return rc;
    }
    void wait_at_most(int seconds) {
        timeval limit{seconds, 0};
        ldap_set_option(ld_, LDAP_OPT_TIMEOUT, &limit);
    }

private:
    LDAP* ld_ = nullptr;
};

}  // namespace

TEST(LoopbackRelayStartTls, BindAndSearchOverTlsWithBothSides) {
    LoopbackRelay relay(DcEnv::get().host, 389, dc_tls());
    {
        Client client(relay.address());
        ASSERT_EQ(client.start_tls(), LDAP_SUCCESS);
        EXPECT_TRUE(client.tls_active());
        ASSERT_EQ(client.bind_admin(), LDAP_SUCCESS);
        int entries = 0;
        EXPECT_EQ(client.search_jdoe("sAMAccountName", &entries), LDAP_SUCCESS);
        EXPECT_EQ(entries, 1);
        EXPECT_EQ(relay.tls_sessions(), 1);
        EXPECT_EQ(relay.open_connections(), 1);
    }
    EXPECT_TRUE(relay.wait_all_closed());
    EXPECT_EQ(relay.accepted_connections(), 1);
    EXPECT_EQ(relay.cuts(), 0);
}

TEST(LoopbackRelayStartTls, CutWhenSentFiresOnTheDecryptedRequest) {
    LoopbackRelay relay(DcEnv::get().host, 389, dc_tls(), cut_when_sent(marker));
    Client client(relay.address());
    ASSERT_EQ(client.start_tls(), LDAP_SUCCESS);
    ASSERT_EQ(client.bind_admin(), LDAP_SUCCESS);
    int entries = 0;
    EXPECT_EQ(client.search_jdoe("sAMAccountName", &entries), LDAP_SUCCESS);
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(relay.cuts(), 0);

    EXPECT_EQ(client.search_jdoe(marker), LDAP_SERVER_DOWN);
    EXPECT_EQ(relay.cuts(), 1);
    EXPECT_EQ(relay.tls_sessions(), 1);
    EXPECT_TRUE(relay.wait_all_closed());  // the relay closed both sides
}

TEST(LoopbackRelayStartTls, SwallowLeavesTheClientWaiting) {
    LoopbackRelay relay(DcEnv::get().host, 389, dc_tls(), [](std::string_view, std::string_view sent) {
        return sent.find(marker) != std::string_view::npos ? RelayAction::Swallow : RelayAction::Pass;
    });
    {
        Client client(relay.address());
        ASSERT_EQ(client.start_tls(), LDAP_SUCCESS);
        ASSERT_EQ(client.bind_admin(), LDAP_SUCCESS);
        client.wait_at_most(1);
        EXPECT_EQ(client.search_jdoe(marker), LDAP_TIMEOUT);
        EXPECT_EQ(relay.open_connections(), 1);  // still there, silent
        EXPECT_EQ(relay.tls_sessions(), 1);
        EXPECT_EQ(relay.cuts(), 0);
    }
    EXPECT_TRUE(relay.wait_all_closed());  // the client's hang-up ends it
}

// Before any StartTLS, both kinds of relay see plain LDAP.
TEST(LoopbackRelayPlain, CutWhenSentFiresWithoutStartTls) {
    for (const bool with_tls : {false, true}) {
        SCOPED_TRACE(with_tls ? "relay with TLS material" : "relay without TLS material");
        auto relay = with_tls ? std::make_unique<LoopbackRelay>(DcEnv::get().host, 389, dc_tls(), cut_when_sent(marker))
                              : std::make_unique<LoopbackRelay>(DcEnv::get().host, 389, cut_when_sent(marker));
        // Anonymous: the domain controller takes no simple bind before StartTLS,
        // and the relay's rule does not depend on the answer.
        Client client(relay->address());
        EXPECT_NE(client.search_jdoe("sAMAccountName"), LDAP_SERVER_DOWN);
        EXPECT_EQ(client.search_jdoe(marker), LDAP_SERVER_DOWN);
        EXPECT_EQ(relay->cuts(), 1);
        EXPECT_EQ(relay->tls_sessions(), 0);
        EXPECT_TRUE(relay->wait_all_closed());
    }
}

// Without TLS material the relay passes StartTLS on untouched: the client's
// TLS ends at the DC, and the fault only ever sees ciphertext.
TEST(LoopbackRelayPlain, StartTlsPassesThroughAsCiphertext) {
    LoopbackRelay relay(DcEnv::get().host, 389, cut_when_sent(marker));
    {
        Client client(relay.address());
        ASSERT_EQ(client.start_tls(), LDAP_SUCCESS);
        ASSERT_EQ(client.bind_admin(), LDAP_SUCCESS);
        int entries = 0;
        EXPECT_EQ(client.search_jdoe(marker, &entries), LDAP_SUCCESS);
        EXPECT_EQ(entries, 1);
    }
    EXPECT_TRUE(relay.wait_all_closed());
    EXPECT_EQ(relay.cuts(), 0);
    EXPECT_EQ(relay.tls_sessions(), 0);
}
