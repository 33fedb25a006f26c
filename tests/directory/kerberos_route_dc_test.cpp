// Where a typed password goes. The Kerberos realm comes from what was typed
// (the name's domain, else the Base DN's), never from the server or the
// system's default realm; the requests go to the domain controller typed,
// unless the system's configuration names KDCs for the realm; only AES is
// asked for. The program quitting ends every wait of an opening: before it
// begins, for the ticket, for the service ticket.
//
// The domain controller is typed as a loopback address of its own
// (TYPED_DC) whose ports 389 and 88 lead to the test domain controller;
// the system's Kerberos configuration names another realm, with a KDC of its
// own that must never hear from the program.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "directory/directory_connection.h"
#include "directory/session.h"
#include "support/dc_connect.h"
#include "support/dc_env.h"
#include "support/kdc_forwarder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

const std::string TYPED_DC = "127.0.0.6";
const std::string OTHER_REALMS_KDC = "127.0.0.7";

// DER, as far as the tests read and write Kerberos messages.
struct Tlv {
    unsigned char tag = 0;
    std::string value;
};

std::vector<Tlv> children(const std::string& der) {
    std::vector<Tlv> out;
    size_t at = 0;
    while (at + 2 <= der.size()) {
        Tlv tlv{static_cast<unsigned char>(der[at]), {}};
        size_t length = static_cast<unsigned char>(der[at + 1]);
        at += 2;
        if (length & 0x80) {
            const size_t octets = length & 0x7f;
            length = 0;
            for (size_t i = 0; i < octets && at < der.size(); ++i, ++at)
                length = (length << 8) | static_cast<unsigned char>(der[at]);
        }
        if (at + length > der.size()) break;
        tlv.value = der.substr(at, length);
        at += length;
        out.push_back(tlv);
    }
    return out;
}

std::optional<Tlv> child(const std::string& der, unsigned char tag) {
    for (const auto& tlv : children(der))
        if (tlv.tag == tag) return tlv;
    return std::nullopt;
}

// The encryption types a KDC request (AS-REQ or TGS-REQ) asks for.
std::vector<long> etypes_of(const std::string& request) {
    std::vector<long> types;
    const auto outer = children(request);
    if (outer.empty()) return types;
    const auto sequence = child(outer.front().value, 0x30);
    const auto body_tag = sequence ? child(sequence->value, 0xa4) : std::nullopt;
    const auto body = body_tag ? child(body_tag->value, 0x30) : std::nullopt;
    const auto etype_tag = body ? child(body->value, 0xa8) : std::nullopt;
    const auto list = etype_tag ? child(etype_tag->value, 0x30) : std::nullopt;
    if (!list) return types;
    for (const auto& number : children(list->value)) {
        long value = number.value.empty() || !(number.value[0] & 0x80) ? 0 : -1;
        for (unsigned char c : number.value) value = (value << 8) | c;
        types.push_back(value);
    }
    return types;
}

unsigned char message_type(const std::string& message) {
    return message.empty() ? 0 : static_cast<unsigned char>(message[0]);
}
constexpr unsigned char AS_REQ = 0x6a, TGS_REQ = 0x6c;

std::string der(unsigned char tag, const std::string& content) {
    std::string out(1, static_cast<char>(tag));
    if (content.size() < 0x80) {
        out += static_cast<char>(content.size());
    } else {
        out += static_cast<char>(0x82);
        out += static_cast<char>(content.size() >> 8);
        out += static_cast<char>(content.size() & 0xff);
    }
    return out + content;
}

std::string der_integer(int value) { return der(0x02, std::string(1, static_cast<char>(value))); }

// A KDC's KRB-ERROR with `code` (RFC 4120 5.9.1).
std::string krb_error(int code, const std::string& realm) {
    char now[32];
    const std::time_t t = std::time(nullptr);
    std::strftime(now, sizeof now, "%Y%m%d%H%M%SZ", std::gmtime(&t));
    const std::string sname =
        der(0x30, der(0xa0, der_integer(2)) + der(0xa1, der(0x30, der(0x1b, "krbtgt") + der(0x1b, realm))));
    const std::string fields = der(0xa0, der_integer(5)) + der(0xa1, der_integer(30)) + der(0xa4, der(0x18, now)) +
                               der(0xa5, der_integer(0)) + der(0xa6, der_integer(code)) + der(0xa9, der(0x1b, realm)) +
                               der(0xaa, sname);
    return der(0x7e, der(0x30, fields));
}

// The system's Kerberos configuration of these tests: another realm by
// default, and a KDC for it only.
class KerberosRouteTest : public ::testing::Test {
protected:
    TempDir scratch;
    const DcEnv& dc = DcEnv::get();
    std::unique_ptr<DirectoryConnection> admin = open_as_admin();
    std::string dc_account_dn;
    std::unique_ptr<KdcForwarder> other_realms_kdc;
    ScopedEnv krb5_config{"KRB5_CONFIG"}, krb5_ccache{"KRB5CCNAME"};

    void SetUp() override {
        const std::string config = (scratch.path() / "krb5.conf").string();
        std::ofstream(config) << "[libdefaults]\n"
                                 "    default_realm = EVIL.TEST\n"
                                 "    dns_lookup_kdc = false\n"
                                 "    dns_lookup_realm = false\n"
                                 "    rdns = false\n"
                                 "    dns_canonicalize_hostname = false\n"
                                 "[realms]\n"
                                 "    EVIL.TEST = {\n"
                                 "        kdc = "
                              << OTHER_REALMS_KDC << "\n    }\n";
        krb5_config.set(config);
        krb5_ccache.set("FILE:" + (scratch.path() / "krb5cc").string());
        other_realms_kdc = std::make_unique<KdcForwarder>(
            OTHER_REALMS_KDC, dc.host, [](const std::string&) { return std::optional<std::string>(""); });
        // The domain knows the LDAP service of the name typed.
        ASSERT_TRUE(admin->search(dc.basedn, "(sAMAccountName=DC1$)", {"dn"}));
        ASSERT_EQ(admin->entries().size(), 1u);
        dc_account_dn = admin->entries().front().dn();
        // (Refused when an earlier run left it there.)
        admin->modify(dc_account_dn, {{ModOp::Add, "servicePrincipalName", {"ldap/" + TYPED_DC}}});
        DirectoryConnection::forget_password_tickets();
    }
    void TearDown() override {
        DirectoryConnection::end_abort();
        // A new connection: a quit in the test closed the first one.
        open_as_admin()->modify(dc_account_dn, {{ModOp::Delete, "servicePrincipalName", {"ldap/" + TYPED_DC}}});
        // Last: no ticket of these tests serves the tests that follow.
        DirectoryConnection::forget_password_tickets();
        EXPECT_EQ(other_realms_kdc->connections(), 0) << "a request reached the KDC of another realm";
    }

    ConnectionSettings settings(const std::string& name, int timeout = 20) const {
        ConnectOptions options = dc_test_options();
        options.connect_timeout_seconds = timeout;
        return {TYPED_DC, dc.basedn, name, dc.password, options};
    }
};

std::string open_error(const ConnectionSettings& settings, Security security = Security::Plain) {
    try {
        DirectorySession(settings).connect(security);
    } catch (const DirectoryError& e) {
        return e.what();
    }
    return "(opened)";
}

// Runs an opening on a thread, calls abort_all() once `waiting` says the
// opening waits where the test wants it, and gives the opening's error.
std::string error_when_quit_while(const ConnectionSettings& settings, const std::function<bool()>& waiting) {
    std::string error = "(opened)";
    std::thread opener([&] { error = open_error(settings); });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!waiting() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(waiting()) << "the opening never got there";
    DirectoryConnection::abort_all();
    opener.join();
    return error;
}

std::string closed_text() {
    return "The connection to the domain controller " + TYPED_DC + " was closed while connecting.";
}

}  // namespace

TEST_F(KerberosRouteTest, ThePasswordGoesToTheDomainControllerTypedWithAesOnly) {
    PortForwarder ldap(TYPED_DC, dc.host, 389);
    KdcForwarder kdc(TYPED_DC, dc.host);
    for (const std::string name : {"EXAMPLE\\Administrator", "Administrator", "Administrator@example.com"}) {
        SCOPED_TRACE(name);
        DirectoryConnection::forget_password_tickets();
        const DirectorySession session(settings(name));
        auto conn = session.connect(Security::Plain);
        // Signed and sealed, although the system's configuration knows no
        // KDC for the realm: the bind used the service ticket got beforehand.
        EXPECT_EQ(conn->protection(), Protection::Kerberos);
        EXPECT_EQ(session.user_dn(*conn, "jdoe").unique(), "CN=John Doe,OU=Staff," + dc.basedn);
    }
    const auto requests = kdc.requests();
    const auto count = [&](unsigned char type) {
        return std::count_if(requests.begin(), requests.end(), [&](const auto& r) { return message_type(r) == type; });
    };
    EXPECT_GE(count(AS_REQ), 3);
    EXPECT_GE(count(TGS_REQ), 3);
    const std::set<long> aes = {17, 18, 19, 20};
    for (const auto& request : requests) {
        const auto types = etypes_of(request);
        EXPECT_FALSE(types.empty());
        for (long type : types) EXPECT_TRUE(aes.count(type)) << "asked for encryption type " << type;
    }
}

TEST_F(KerberosRouteTest, AKdcWithoutAesGetsAClearReason) {
    PortForwarder ldap(TYPED_DC, dc.host, 389);
    KdcForwarder kdc(TYPED_DC, dc.host, [](const std::string&) {
        return std::optional<std::string>(krb_error(14, "EXAMPLE.COM"));  // KDC_ERR_ETYPE_NOSUPP
    });
    const std::string error = open_error(settings("EXAMPLE\\Administrator"));
    EXPECT_NE(error.find("\n\nKerberos could not be used: the Kerberos server (KDC) of the realm EXAMPLE.COM offers "
                         "no AES encryption for this account, and this program does not use the older RC4 or DES. "
                         "Ask the domain's administrators to enable AES for the account."),
              std::string::npos)
        << error;
}

TEST_F(KerberosRouteTest, ANameWithoutARealmIsNotTriedWithKerberos) {
    PortForwarder ldap(TYPED_DC, dc.host, 389);
    KdcForwarder kdc(TYPED_DC, dc.host);
    ConnectionSettings typed = settings("Administrator");
    typed.base_dn = "O=Example";  // spells no DNS domain, and no "realm" setting
    const std::string error = open_error(typed);
    EXPECT_NE(error.find("\n\nKerberos was not tried: the realm of Administrator could not be determined; type the "
                         "name as user@domain, or set \"realm\" in connection_settings.json."),
              std::string::npos)
        << error;
    EXPECT_EQ(kdc.connections(), 0);
    // The setting gives the realm when the Base DN does not.
    typed.options.realm = "EXAMPLE.COM";
    EXPECT_EQ(DirectorySession(typed).connect(Security::Plain)->protection(), Protection::Kerberos);
}

TEST_F(KerberosRouteTest, TheLabOptOutTriesKerberosFirst) {
    PortForwarder ldap(TYPED_DC, dc.host, 389);
    KdcForwarder kdc(TYPED_DC, dc.host);
    ConnectionSettings typed = settings("EXAMPLE\\Administrator");
    typed.options.allow_unencrypted = true;
    EXPECT_EQ(DirectorySession(typed).connect(Security::Plain)->protection(), Protection::Kerberos);
}

TEST_F(KerberosRouteTest, QuitEndsEveryWaitOfAnOpening) {
    PortForwarder ldap(TYPED_DC, dc.host, 389);
    // A long connect timeout: only the quit can end these openings early.
    const ConnectionSettings typed = settings("EXAMPLE\\Administrator", 600);

    // Before the opening begins (its worker had not started when the program quit).
    DirectoryConnection::abort_all();
    EXPECT_EQ(open_error(typed), closed_text());
    DirectoryConnection::end_abort();

    {  // While it waits for the ticket: the KDC never answers.
        KdcForwarder silent(TYPED_DC, dc.host, [](const std::string&) { return std::optional<std::string>(""); });
        EXPECT_EQ(error_when_quit_while(typed, [&] { return !silent.requests().empty(); }), closed_text());
        DirectoryConnection::end_abort();
    }
    {  // While it waits for the service ticket: the ticket came, the service ticket never does.
        KdcForwarder no_service(TYPED_DC, dc.host, [](const std::string& request) {
            return message_type(request) == TGS_REQ ? std::optional<std::string>("") : std::nullopt;
        });
        const auto asked_for_service = [&] {
            const auto requests = no_service.requests();
            return std::any_of(requests.begin(), requests.end(),
                               [](const auto& r) { return message_type(r) == TGS_REQ; });
        };
        DirectoryConnection::forget_password_tickets();
        EXPECT_EQ(error_when_quit_while(typed, asked_for_service), closed_text());
        DirectoryConnection::end_abort();

        // The operator's own ticket: the same wait for the service ticket.
        krb5_ccache.set(dc.krb5_ccache());
        ConnectionSettings own_ticket = typed;
        own_ticket.options.use_kerberos = true;
        const size_t before = no_service.requests().size();
        EXPECT_EQ(error_when_quit_while(own_ticket, [&] { return no_service.requests().size() > before; }),
                  closed_text());
    }
}
