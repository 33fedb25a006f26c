// The operator is told why a certificate was refused: the probe meets each
// kind of bad certificate from a TLS responder of our own, after StartTLS and
// over LDAPS, and says nothing when the certificate is fine or nothing comes.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include "directory/certificate_check.h"
#include "directory/connection_abort.h"
#include "support/hostile_responder.h"
#include "support/test_certificates.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// The expected sentences are spelled out in full because the test compares them with EXPECT_EQ. A
// change of one word in the probe's text has to be made here too.
std::string untrusted_issuer(const std::string& issuer) {
    return "The domain controller's certificate was issued by \"" + issuer +
           "\", a certificate authority this computer does not trust. Add that authority's certificate to this "
           "computer's trusted certificates, or name its file as \"ca_file\" in connection_settings.json.";
}

std::string self_signed(const std::string& subject) {
    return "The domain controller's certificate is self-signed (\"" + subject +
           "\"), so this computer cannot trust it. Install a certificate from a certificate authority on the "
           "domain controller, or sign in with Kerberos (type the domain controller's full DNS name).";
}

// The certificate's SHA-256 fingerprint, as "AB:CD:...".
std::string fingerprint(const CertificateFiles& files) {
    // When fopen fails the pointer is null and unique_ptr skips fclose; the certificate pointer
    // then stays null as well, and the check before hashing catches both a missing file and one
    // that holds no PEM certificate.
    std::unique_ptr<FILE, decltype(&fclose)> in(fopen(files.cert_file.c_str(), "r"), fclose);
    std::unique_ptr<X509, decltype(&X509_free)> cert(in ? PEM_read_X509(in.get(), nullptr, nullptr, nullptr) : nullptr,
                                                     X509_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // An unreadable file gives a text that is no fingerprint, so the case fails at the comparison
    // with a visible reason instead of crashing on a null certificate.
    if (!cert || X509_digest(cert.get(), EVP_sha256(), digest, &size) != 1) return "(unreadable)";
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        if (i) text += ':';
        // The high four bits come first: the byte 0xAB gives 'A' and then 'B'. The 32 bytes of a
        // SHA-256 digest become 64 digits and 31 colons, 95 characters in all.
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

// The names the certificate gives are never offered as something to type.
std::string name_not_in(const std::string& host, const CertificateFiles& certificate) {
    // The issuer is fixed in this text, so the helper fits certificates issued by "Tavimor Test
    // CA" and no others. The fingerprint is computed from the certificate file itself,
    // independently of what the probe reports.
    return "The domain controller's certificate does not name the server typed, \"" + host +
           "\". It was issued by \"Tavimor Test CA\"; its SHA-256 fingerprint is " + fingerprint(certificate) +
           ". The connection was refused. Check the domain controller's name with the domain's administrators.";
}

// How the test types the responder's address.
enum class Typed { Ipv4, Name, Ipv6 };

// One row of the table. An empty expected text means that the probe must say nothing, either
// because the certificate is fine or because no handshake came.
struct Case {
    const char* what;
    CertificateFiles TestPki::*certificate;  // null: a responder that never completes a handshake
    bool trust_test_ca;
    Typed typed;
    std::string expected;
};

}  // namespace

TEST(CertificateCheck, SaysWhyTheCertificateWasRefused) {
    // One set of certificates serves the whole table: the fingerprints in the expected texts are
    // taken from the same files the responders present, so both must come from this object.
    const TestPki pki;
    const std::string expired = "The domain controller's certificate expired on " + std::string(TestPki::EXPIRED_AT) +
                                " UTC. It must be renewed on the domain controller.";
    const std::string not_yet_valid = "The domain controller's certificate is not valid before " +
                                      std::string(TestPki::VALID_FROM) + " UTC. Check this computer's date and time.";
    // The planted row trusts the test CA and still expects a refusal: a CA certificate that
    // arrives in the chain must not count as trusted merely because the server sent it.
    const Case cases[] = {
        {"trusted, typed as an address", &TestPki::trusted, true, Typed::Ipv4, ""},
        {"trusted, typed as a name", &TestPki::trusted, true, Typed::Name, ""},
        {"trusted, typed as an IPv6 address", &TestPki::trusted, true, Typed::Ipv6, ""},
        {"issuer not trusted without ca_file", &TestPki::trusted, false, Typed::Ipv4,
         untrusted_issuer("Tavimor Test CA")},
        {"planted CA, sent in the chain", &TestPki::planted, true, Typed::Ipv4, untrusted_issuer("Tavimor Planted CA")},
        {"expired", &TestPki::expired, true, Typed::Ipv4, expired},
        {"not yet valid", &TestPki::not_yet_valid, true, Typed::Ipv4, not_yet_valid},
        {"self-signed", &TestPki::self_signed, true, Typed::Ipv4, self_signed("DC1.example.com")},
        {"other names, address typed", &TestPki::other_names, true, Typed::Ipv4,
         name_not_in("127.0.0.1", pki.other_names)},
        {"other names, name typed", &TestPki::other_names, true, Typed::Name,
         name_not_in("localhost", pki.other_names)},
        {"other names, IPv6 address typed", &TestPki::other_names, true, Typed::Ipv6,
         name_not_in("::1", pki.other_names)},
        {"a name in the CN only", &TestPki::cn_only, true, Typed::Ipv4, name_not_in("127.0.0.1", pki.cn_only)},
        {"no handshake before the deadline", nullptr, true, Typed::Ipv4, ""},
    };
    for (const Case& c : cases) {
        // Both openings must lead to the same words. Each round starts a responder of its own, so
        // the counts of binds and sessions checked below belong to that round alone.
        for (const Opening opening : {Opening::StartTls, Opening::Ldaps}) {
            SCOPED_TRACE(std::string(c.what) + (opening == Opening::StartTls ? ", StartTLS" : ", LDAPS"));
            const auto mode = c.certificate ? HostileMode::TlsBindNeverAnswers : HostileMode::StartTlsThenSilence;
            HostileResponder responder(mode, opening, c.certificate ? pki.*c.certificate : CertificateFiles{},
                                       c.typed == Typed::Ipv6 ? "::1" : "127.0.0.1");
            std::string host = responder.address();
            if (c.typed == Typed::Name) host.replace(0, host.find(':'), "localhost");

            const auto started = std::chrono::steady_clock::now();
            const auto deadline = started + std::chrono::seconds(2);
            const std::string why = explain_certificate_failure(host, opening == Opening::StartTls ? 389 : 636,
                                                                opening == Opening::StartTls,
                                                                c.trust_test_ca ? pki.test_ca() : "", deadline);
            EXPECT_EQ(why, c.expected);
            // The search is case-sensitive. The self-signed row quotes its subject as
            // "DC1.example.com" and still passes, because only the lower-case spelling is looked
            // for.
            for (const char* named : {"dc1.example.com", "corp.example.com", "10.0.0.5"})
                EXPECT_EQ(why.find(named), std::string::npos) << named;
            // Bounded by the deadline, and it never sends a bind.
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
            EXPECT_EQ(responder.binds_before_tls() + responder.binds_after_tls(), 0);
            // Without this an empty answer could also come from a probe that never got as far as
            // TLS. Exactly one session also rules out a second attempt after a refusal.
            if (c.certificate) EXPECT_EQ(responder.tls_sessions(), 1);
        }
    }
}

// The program quitting while the probe waits for a handshake that never
// comes: only the quit can end this wait, and the probe says nothing.
TEST(CertificateCheck, QuitEndsTheWaitForAHandshake) {
    for (const Opening opening : {Opening::StartTls, Opening::Ldaps}) {
        SCOPED_TRACE(opening == Opening::StartTls ? "StartTLS" : "LDAPS");
        HostileResponder responder(HostileMode::StartTlsThenSilence, opening, CertificateFiles{}, "127.0.0.1");
        // Ten minutes is far more than the one minute the test waits after the abort, so a probe
        // that is ready by then was not ended by its deadline.
        const auto far_off = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        // The lambda borrows the responder, the opening and the deadline by reference. The future
        // is declared after them and its destructor waits for the task, so they outlive the probe
        // even when an assertion leaves the test early.
        auto probe = std::async(std::launch::async, [&] {
            return explain_certificate_failure(responder.address(), 389, opening == Opening::StartTls, "", far_off);
        });
        // Waits up to 1000 times 10 ms, about ten seconds, for the probe to connect. Aborting
        // sooner would test a quit before the connection and not one during the handshake.
        for (int i = 0; i < 1000 && responder.connections() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(responder.connections(), 1);
        connection_abort::abort();
        const bool ended = probe.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
        // Resumes before the assertion, because a failing ASSERT_TRUE returns at once and would
        // leave the abort in force for the tests that follow.
        connection_abort::resume();
        ASSERT_TRUE(ended);
        EXPECT_EQ(probe.get(), "");
        EXPECT_EQ(responder.binds_before_tls() + responder.binds_after_tls(), 0);
    }
}
