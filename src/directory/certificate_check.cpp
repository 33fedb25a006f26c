/*
 * Makes a second connection to a server, takes the certificate chain from its TLS handshake and
 * turns the first fault found into one message for the user. The connection code resolves,
 * connects, optionally sends StartTLS and finishes the handshake without judging the certificate;
 * the chain then goes through an OpenSSL verification whose callback collects faults instead of
 * stopping. One absolute deadline covers all the network steps. Empty text means that no
 * explanation was found, either because a step failed or because no fault looked for here showed
 * up.
 */
#include "directory/certificate_check.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "directory/bounded_socket.h"
#include "directory/lazy_library.h"

namespace tavimor {

namespace {

// OpenSSL is loaded when the first certificate is explained, not before the
// window shows (directory/lazy_library.h). The verification callback calls
// only functions of a library that is loaded by then.
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, ASN1_STRING_get0_data);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, ASN1_STRING_length);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, ASN1_STRING_to_UTF8);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, ASN1_TIME_to_tm);
// Some entries back macros and are not called by name below: BIO_get_mem_data expands to BIO_ctrl,
// OPENSSL_free to CRYPTO_free, and the sk_ helpers to OPENSSL_sk_num and OPENSSL_sk_value.
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, BIO_ctrl);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, BIO_free);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, BIO_new);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, BIO_s_mem);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, CRYPTO_free);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, ERR_clear_error);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, EVP_sha256);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, GENERAL_NAMES_free);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, OPENSSL_sk_num);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, OPENSSL_sk_value);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_NAME_ENTRY_get_data);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_NAME_cmp);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_NAME_get_entry);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_NAME_get_index_by_NID);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_NAME_print_ex);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_STORE_CTX_free);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_STORE_CTX_get0_chain);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_STORE_CTX_get_current_cert);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_STORE_CTX_get_error);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_STORE_CTX_get_ex_data);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_STORE_CTX_init);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_STORE_CTX_new);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_STORE_CTX_set_ex_data);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_STORE_CTX_set_verify_cb);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_STORE_free);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_STORE_load_file);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_STORE_load_path);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_STORE_new);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_check_host);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_check_ip_asc);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_digest);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_get0_notAfter);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_get0_notBefore);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_get0_pubkey);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_get_default_cert_dir);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_get_default_cert_file);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_get_ext_d2i);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_get_issuer_name);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_get_subject_name);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_verify);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_CRYPTO_SONAME, X509_verify_cert);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_SSL_SONAME, SSL_CTX_ctrl);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_SSL_SONAME, SSL_CTX_free);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_SSL_SONAME, SSL_CTX_new);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_SSL_SONAME, SSL_CTX_set_security_level);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_SSL_SONAME, SSL_CTX_set_verify);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_SSL_SONAME, SSL_connect);
// Reached through the macro SSL_set_tlsext_host_name.
TAVIMOR_LAZY_FUNCTION(TAVIMOR_SSL_SONAME, SSL_ctrl);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_SSL_SONAME, SSL_free);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_SSL_SONAME, SSL_get0_peer_certificate);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_SSL_SONAME, SSL_get_error);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_SSL_SONAME, SSL_get_peer_cert_chain);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_SSL_SONAME, SSL_new);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_SSL_SONAME, SSL_set_fd);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_SSL_SONAME, TLS_client_method);

using lazy_library::Owned;

using Clock = std::chrono::steady_clock;

using namespace bounded;

// The length of the first whole BER element in `in` (one-byte tag, definite
// length), 0 while incomplete, -1 when it is no BER this reads.
long element_size(const std::string& in, size_t& header) {
    // The tag and the first length byte are both needed before anything can be decided.
    if (in.size() < 2) return 0;
    size_t length = static_cast<unsigned char>(in[1]);
    header = 2;
    // With the high bit set, the low seven bits count the length bytes that follow. For 30 82 01
    // 0A, octets is 2, length becomes 0x010A = 266, header 4, and the whole element 270 bytes.
    if (length & 0x80) {
        const size_t octets = length & 0x7f;
        // Zero octets is the indefinite form. Three octets keep the length at or below 16,777,215,
        // so neither the shifts nor the sum can overflow.
        if (octets == 0 || octets > 3) return -1;
        if (in.size() < 2 + octets) return 0;
        length = 0;
        for (size_t i = 0; i < octets; ++i) length = (length << 8) | static_cast<unsigned char>(in[2 + i]);
        header += octets;
    }
    // Bytes after the element do not count towards the result; callers use `header` to find where
    // the content starts.
    return in.size() >= header + length ? static_cast<long>(header + length) : 0;
}

// Sends the StartTLS extended request (message 1) and nothing else; true when
// the server answers it with success.
bool start_tls(int fd, Clock::time_point deadline) {
    static const std::string oid = "1.3.6.1.4.1.1466.20037";
    // The lengths count what follows them. With the 22 characters of the OID, the inner one is 2 +
    // 22 = 24 and the outer one 3 (message number) + 2 (operation header) + 24 = 29. Both stay
    // below 128, so one length byte each is enough.
    std::string request = {0x30,
                           static_cast<char>(oid.size() + 7),
                           0x02,
                           0x01,
                           0x01,
                           0x77,
                           static_cast<char>(oid.size() + 2),
                           static_cast<char>(0x80),
                           static_cast<char>(oid.size())};
    request += oid;
    if (!send_all(fd, request, deadline)) return false;
    // The reply: SEQUENCE { INTEGER 1, [APPLICATION 24] { ENUMERATED resultCode, ... } }.
    std::string reply;
    size_t header = 0;
    long size = 0;
    // Reads until one whole element has arrived. A malformed element gives -1 and also ends the
    // loop, while the size limit stops a server that announces a long reply and keeps sending.
    while ((size = element_size(reply, header)) == 0)
        if (reply.size() > 65536 || !receive_some(fd, reply, deadline)) return false;
    if (size < 0 || reply[0] != 0x30) return false;
    const std::string body = reply.substr(header, static_cast<size_t>(size) - header);
    // The reply must carry message number 1, the one sent in the request; a message with any other
    // number is refused.
    if (body.size() < 3 || body.compare(0, 3, std::string{0x02, 0x01, 0x01}) != 0) return false;
    const std::string op = body.substr(3);
    // A positive size also guarantees that op[0] exists. The call overwrites `header`, which from
    // here on belongs to the inner element.
    if (element_size(op, header) <= 0 || static_cast<unsigned char>(op[0]) != 0x78) return false;
    const std::string result = op.substr(header);
    // Only an ENUMERATED of one byte with the value 0, success, lets the TLS handshake begin; any
    // other result code ends the attempt.
    return result.size() >= 3 && result[0] == 0x0a && result[1] == 0x01 && result[2] == 0x00;
}

// OpenSSL writes to the socket with write(): a server that drops the
// connection must give an error, not a SIGPIPE that ends the program.
class SigpipeBlocked {
public:
    SigpipeBlocked() {
        // The mask is changed for the calling thread only, so the object must be destroyed on the
        // thread that made it.
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
        sigset_t pending;
        sigpending(&pending);
        // Remembered so that the destructor leaves alone a SIGPIPE that was waiting before this
        // object existed.
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeBlocked() {
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE raised meanwhile has to be taken off before the old mask returns; otherwise it
        // would be delivered at the moment of unblocking. The zero timeout makes sigtimedwait
        // return at once.
        if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
            timespec now{0, 0};
            sigtimedwait(&pipe_, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

private:
    sigset_t pipe_{}, old_{};
    bool was_pending_ = false;
};

// Converts whatever string type the certificate uses to UTF-8. OpenSSL allocates the buffer, which
// is copied and freed here; a failed conversion gives empty text.
std::string utf8_of(const ASN1_STRING* text) {
    unsigned char* out = nullptr;
    const int n = ASN1_STRING_to_UTF8(&out, text);
    if (n < 0) return {};
    std::string s(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    OPENSSL_free(out);
    return s;
}

// Gives the first CN of the name, since the search starts after index -1, or empty text when there
// is none.
std::string common_name(const X509_NAME* name) {
    const int i = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (i < 0) return {};
    return utf8_of(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
}

// Prints the full name into a memory BIO. The flag taken out would escape every non-ASCII byte, so
// accented letters stay readable. The data belongs to the BIO and is copied before that is freed.
std::string whole_name(const X509_NAME* name) {
    Owned<BIO> bio(BIO_new(BIO_s_mem()), [](BIO* b) { BIO_free(b); });
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

std::string cn_or_whole(const X509_NAME* name) {
    std::string cn = common_name(name);
    return cn.empty() ? whole_name(name) : cn;
}

// Formats a certificate time, which is in UTC. The null test matters because ASN1_TIME_to_tm would
// take null as the current time. A tm_year of 125 and tm_mon of 0 print as 2025-01.
std::string utc_minutes(const ASN1_TIME* time) {
    tm t{};
    if (!time || ASN1_TIME_to_tm(time, &t) != 1) return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min);
    return text;
}

// What verification found, in the order it is explained.
struct Findings {
    bool untrusted = false;
    // This pointer and the next are borrowed from the chain being verified, so they may be used
    // only while the verification context lives.
    const X509* expired = nullptr;
    const X509* not_yet_valid = nullptr;
};

// OpenSSL calls this for each certificate it checks and each fault it meets. Faults are noted in
// the Findings attached to the context, and returning 1 makes verification carry on.
int record_error(int ok, X509_STORE_CTX* ctx) {
    if (ok) return 1;
    auto* found = static_cast<Findings*>(X509_STORE_CTX_get_app_data(ctx));
    switch (X509_STORE_CTX_get_error(ctx)) {
    // These codes all come down to the same thing for the user: no path from the certificate to a
    // trusted root.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED: found->untrusted = true; break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        // The first expired certificate reported is kept, so later ones in the same chain do not
        // replace the date shown.
        if (!found->expired) found->expired = X509_STORE_CTX_get_current_cert(ctx);
        break;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        if (!found->not_yet_valid) found->not_yet_valid = X509_STORE_CTX_get_current_cert(ctx);
        break;
    // Other faults are not recorded and so lead to no message of their own.
    default: break;
    }
    return 1;  // go on, to see every fault of the chain
}

// The system's roots from OpenSSL's built-in paths (not its environment
// variables) and /etc/ssl/certs, plus the program's own CA file.
Owned<X509_STORE> trusted_roots(const std::string& ca_file) {
    // The sources add up in one store, and each may be absent: the results of the loads are
    // ignored, so one missing file or directory does not keep the others from being used.
    Owned<X509_STORE> store(X509_STORE_new(), [](X509_STORE* s) { X509_STORE_free(s); });
    X509_STORE_load_file(store.get(), X509_get_default_cert_file());
    X509_STORE_load_path(store.get(), X509_get_default_cert_dir());
    X509_STORE_load_path(store.get(), "/etc/ssl/certs");
    if (!ca_file.empty()) X509_STORE_load_file(store.get(), ca_file.c_str());
    ERR_clear_error();  // a missing file is no fault here
    return store;
}

struct SubjectNames {
    // Counts only DNS and IP entries that could be read. A certificate whose alternative names are
    // all of other kinds, such as e-mail addresses, is treated as having none.
    bool any_san = false;
    std::vector<std::string> shown;  // DNS and IP SANs in order, or the CN without SANs
};

// Collects the names once for names_host, which needs to know whether the CN may stand in. The
// decoded list is owned here and freed before returning.
SubjectNames names_of(X509* cert) {
    SubjectNames names;
    auto* sans = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; sans && i < sk_GENERAL_NAME_num(sans); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(sans, i);
        if (name->type == GEN_DNS) {
            names.shown.push_back(utf8_of(name->d.dNSName));
        } else if (name->type == GEN_IPADD) {
            const int length = ASN1_STRING_length(name->d.iPAddress);
            char text[INET6_ADDRSTRLEN] = {};
            // The address is raw bytes, 4 for IPv4 and 16 for IPv6; an entry of another length is
            // skipped.
            const int family = length == 4 ? AF_INET : length == 16 ? AF_INET6 : 0;
            if (family && inet_ntop(family, ASN1_STRING_get0_data(name->d.iPAddress), text, sizeof text))
                names.shown.push_back(text);
        }
    }
    names.any_san = !names.shown.empty();
    if (sans) GENERAL_NAMES_free(sans);
    if (!names.any_san) {
        std::string cn = common_name(X509_get_subject_name(cert));
        if (!cn.empty()) names.shown.push_back(cn);
    }
    return names;
}

// An IP literal against the IP SANs, a name against the DNS SANs (wildcards
// included); the CN only when the certificate has no such SAN.
bool names_host(X509* cert, const SubjectNames& names, const std::string& host) {
    if (is_ip_literal(host)) {
        if (names.any_san) return X509_check_ip_asc(cert, host.c_str(), 0) == 1;
        // Without alternative names, the CN is compared as address bytes and not as text, so "::1"
        // and "0:0:0:0:0:0:0:1" match. A CN that is no address of the same family fails to parse
        // and gives false.
        unsigned char typed[16], named[16];
        const int family = host.find(':') == std::string::npos ? AF_INET : AF_INET6;
        return !names.shown.empty() && inet_pton(family, host.c_str(), typed) == 1 &&
               inet_pton(family, names.shown.front().c_str(), named) == 1 &&
               std::memcmp(typed, named, family == AF_INET ? 4 : 16) == 0;
    }
    // The flag keeps OpenSSL from falling back to the CN, which it would do for a certificate that
    // has IP entries but no DNS entries.
    const unsigned flags = names.any_san ? X509_CHECK_FLAG_NEVER_CHECK_SUBJECT : 0;
    return X509_check_host(cert, host.c_str(), host.size(), flags, nullptr) == 1;
}

// "AB:CD:...", as certificate viewers show it.
std::string sha256_fingerprint(const X509* cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_digest(cert, EVP_sha256(), digest, &size) != 1) return "?";
    std::string text;
    char pair[4];
    for (unsigned int i = 0; i < size; ++i) {
        // Every pair after the first brings its own colon, at most three characters and the
        // terminator, which fills `pair` exactly. The 32 bytes of SHA-256 give 95 characters.
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : ":%02X", digest[i]);
        text += pair;
    }
    return text;
}

// Verifies the chain against the trusted roots and reports one fault, in a fixed order: trust,
// expiry, start of validity, then the server name. Neither the leaf nor the chain is freed here.
std::string explain(X509* leaf, STACK_OF(X509) * sent_chain, const std::string& ca_file, const std::string& host) {
    auto store = trusted_roots(ca_file);
    Owned<X509_STORE_CTX> ctx(X509_STORE_CTX_new(), [](X509_STORE_CTX* c) { X509_STORE_CTX_free(c); });
    if (!store || !ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf, sent_chain) != 1) return {};
    Findings found;
    X509_STORE_CTX_set_app_data(ctx.get(), &found);
    X509_STORE_CTX_set_verify_cb(ctx.get(), record_error);
    // The return value is not used: the callback accepts every fault, so what went wrong is found
    // in `found`.
    X509_verify_cert(ctx.get());
    ERR_clear_error();

    if (found.untrusted) {
        const X509_NAME* subject = X509_get_subject_name(leaf);
        // Equal subject and issuer names alone are not enough; the signature must also verify with
        // the certificate's own key. A certificate signed by another key under the same name gets
        // the unknown authority message instead.
        const bool self_signed =
            X509_NAME_cmp(subject, X509_get_issuer_name(leaf)) == 0 && X509_verify(leaf, X509_get0_pubkey(leaf)) == 1;
        ERR_clear_error();
        if (self_signed)
            return "The domain controller's certificate is self-signed (\"" + cn_or_whole(subject) +
                   "\"), so this computer cannot trust it. Install a certificate from a certificate authority on "
                   "the domain controller, or sign in with Kerberos (type the domain controller's full DNS name).";
        // The authority to add is the one above the highest certificate the
        // chain reached.
        STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
        // If the server sent a leaf and an intermediate whose root is unknown, the chain holds
        // those two, `top` is the intermediate, and its issuer is the missing root. Without a
        // chain, the leaf's own issuer is named.
        const X509* top = chain && sk_X509_num(chain) > 0 ? sk_X509_value(chain, sk_X509_num(chain) - 1) : leaf;
        return "The domain controller's certificate was issued by \"" + cn_or_whole(X509_get_issuer_name(top)) +
               "\", a certificate authority this computer does not trust. Add that authority's certificate to this "
               "computer's trusted certificates, or name its file as \"ca_file\" in connection_settings.json.";
    }
    if (found.expired)
        return "The domain controller's certificate expired on " + utc_minutes(X509_get0_notAfter(found.expired)) +
               " UTC. It must be renewed on the domain controller.";
    if (found.not_yet_valid)
        return "The domain controller's certificate is not valid before " +
               utc_minutes(X509_get0_notBefore(found.not_yet_valid)) + " UTC. Check this computer's date and time.";
    const SubjectNames names = names_of(leaf);
    // The names the certificate gives are not shown as something to type:
    // whoever answered chose them.
    if (!names_host(leaf, names, host))
        return "The domain controller's certificate does not name the server typed, \"" + host +
               "\". It was issued by \"" + cn_or_whole(X509_get_issuer_name(leaf)) + "\"; its SHA-256 fingerprint is " +
               sha256_fingerprint(leaf) +
               ". The connection was refused. Check the domain controller's name with the domain's administrators.";
    // Reached when none of the faults above was found.
    return {};
}

}  // namespace

// Connects the way the caller describes, with StartTLS first or TLS at once, and hands the
// server's certificate to explain(). Every failure on the way gives empty text.
std::string explain_certificate_failure(const std::string& host_as_typed, int default_port, bool start_tls_first,
                                        const std::string& ca_file, Clock::time_point deadline) {
    const auto endpoint = split_host(host_as_typed, default_port);
    if (!endpoint) return {};
    // Declared before the socket and the TLS objects, so it is destroyed after them and also
    // covers writes made during their cleanup.
    SigpipeBlocked no_sigpipe;
    Addresses addresses;
    if (resolve(*endpoint, deadline, addresses) != Resolution::Found) return {};
    Socket s;
    if (!s.connect_to(addresses, deadline)) return {};
    if (start_tls_first && !start_tls(s.fd(), deadline)) return {};

    // Only the certificate is read, nothing secret is sent: accept any
    // protocol version and key the server offers, and judge the chain after.
    Owned<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()), [](SSL_CTX* c) { SSL_CTX_free(c); });
    if (!ctx) return {};
    // Lets the handshake finish even when the certificate is bad; with verification on, the client
    // would break off before the chain could be examined.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_security_level(ctx.get(), 0);
    // SSL_CTX_set_min_proto_version, whose NULL would reach the late-loaded call as a number.
    SSL_CTX_ctrl(ctx.get(), SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_VERSION, nullptr);
    Owned<SSL> ssl(SSL_new(ctx.get()), [](SSL* c) { SSL_free(c); });
    if (!ssl || SSL_set_fd(ssl.get(), s.fd()) != 1) return {};
    // The server name extension carries DNS names only, so it is left out for an IP literal.
    if (!is_ip_literal(endpoint->host)) SSL_set_tlsext_host_name(ssl.get(), endpoint->host.c_str());
    for (;;) {
        const int rc = SSL_connect(ssl.get());
        if (rc == 1) break;
        const int error = SSL_get_error(ssl.get(), rc);
        // OpenSSL says which direction it waits for, and the handshake is retried once the socket
        // is ready. Any other error leaves `events` at 0 and ends the attempt, as does reaching
        // the deadline.
        const short events = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (events == 0 || !wait_for(s.fd(), events, deadline)) {
            // The error queue belongs to the thread, so entries left in it could mislead a later
            // OpenSSL call.
            ERR_clear_error();
            return {};
        }
    }
    // Borrowed from `ssl`, like the chain below, and therefore not freed; both stay valid until
    // explain() has built its text.
    X509* leaf = SSL_get0_peer_certificate(ssl.get());
    if (!leaf) return {};
    return explain(leaf, SSL_get_peer_cert_chain(ssl.get()), ca_file, endpoint->host);
}

}  // namespace tavimor
