#pragma once
// Certificates made by the test itself with OpenSSL, in PEM files in a
// temporary folder: a test CA the program is told to trust (ca_file), a
// planted CA it must never trust, and server certificates with the faults an
// operator meets (unknown issuer, expired, not yet valid, self-signed, other
// names). EC P-256 keys: quick to make, and both GnuTLS and OpenSSL take them.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tavimor::testing {

// A server's certificate (with the chain it sends) and its key.
struct CertificateFiles {
    std::string cert_file, key_file;
};

namespace pki_detail {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};

struct Issued {
    std::unique_ptr<EVP_PKEY, KeyFree> key;
    std::unique_ptr<X509, CertFree> cert;
};

inline std::time_t utc(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return timegm(&t);
}

struct Details {
    std::string common_name;
    std::string alt_names;  // OpenSSL's form: "DNS:localhost,IP:127.0.0.1"; empty for none
    bool ca = false;
    std::time_t not_before = std::time(nullptr) - 86400;
    std::time_t not_after = std::time(nullptr) + 30 * 86400;
};

inline void add_extension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
    if (!ext || X509_add_ext(cert, ext, -1) != 1) throw std::runtime_error("test certificate: extension " + value);
    X509_EXTENSION_free(ext);
}

// Signed by `issuer`, or by its own key when there is none.
inline Issued make_certificate(const Details& details, const Issued* issuer) {
    Issued out;
    out.key.reset(EVP_EC_gen("P-256"));
    out.cert.reset(X509_new());
    X509* cert = out.cert.get();
    static long serial = 1000;
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), ++serial);
    ASN1_TIME_set(X509_getm_notBefore(cert), details.not_before);
    ASN1_TIME_set(X509_getm_notAfter(cert), details.not_after);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(details.common_name.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer->cert.get()) : name);
    X509_set_pubkey(cert, out.key.get());
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer ? issuer->cert.get() : cert, cert, nullptr, nullptr, 0);
    add_extension(cert, &ctx, NID_basic_constraints, details.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    add_extension(cert, &ctx, NID_key_usage, details.ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    add_extension(cert, &ctx, NID_subject_key_identifier, "hash");
    if (issuer) add_extension(cert, &ctx, NID_authority_key_identifier, "keyid:always");
    if (!details.ca) add_extension(cert, &ctx, NID_ext_key_usage, "serverAuth");
    if (!details.alt_names.empty()) add_extension(cert, &ctx, NID_subject_alt_name, details.alt_names);
    if (!out.key || X509_sign(cert, issuer ? issuer->key.get() : out.key.get(), EVP_sha256()) == 0)
        throw std::runtime_error("test certificate: cannot sign " + details.common_name);
    return out;
}

inline std::string pem_of(X509* cert) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

inline std::string pem_of(EVP_PKEY* key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

}  // namespace pki_detail

// The names every good server certificate here carries: what the tests type.
inline constexpr const char* LOOPBACK_NAMES = "DNS:localhost,IP:127.0.0.1,IP:::1";

class TestPki {
public:
    // When the expired and the not-yet-valid certificates end and begin.
    static constexpr const char* EXPIRED_AT = "2020-01-02 03:04";
    static constexpr const char* VALID_FROM = "2098-05-06 07:08";

    TestPki() {
        using namespace pki_detail;
        Issued test_ca = make_certificate({.common_name = "Tavimor Test CA", .ca = true}, nullptr);
        Issued planted_ca = make_certificate({.common_name = "Tavimor Planted CA", .ca = true}, nullptr);
        write_file(dir_ / "test_ca.pem", pem_of(test_ca.cert.get()));
        write_file(dir_ / "planted_ca.pem", pem_of(planted_ca.cert.get()));
        auto server = [&](const std::string& name, const Details& details, const Issued* issuer, bool send_issuer) {
            Issued leaf = make_certificate(details, issuer);
            std::string chain = pem_of(leaf.cert.get());
            if (send_issuer) chain += pem_of(issuer->cert.get());
            write_file(dir_ / (name + ".pem"), chain);
            write_file(dir_ / (name + ".key"), pem_of(leaf.key.get()));
            return CertificateFiles{(dir_ / (name + ".pem")).string(), (dir_ / (name + ".key")).string()};
        };
        trusted = server("trusted", {.common_name = "localhost", .alt_names = LOOPBACK_NAMES}, &test_ca, false);
        // The planted CA comes along in the chain, as a real impostor would send it.
        planted = server("planted", {.common_name = "localhost", .alt_names = LOOPBACK_NAMES}, &planted_ca, true);
        expired = server("expired",
                         {.common_name = "localhost",
                          .alt_names = LOOPBACK_NAMES,
                          .not_before = utc(2019, 1, 1, 0, 0),
                          .not_after = utc(2020, 1, 2, 3, 4)},
                         &test_ca, false);
        not_yet_valid = server("not_yet_valid",
                               {.common_name = "localhost",
                                .alt_names = LOOPBACK_NAMES,
                                .not_before = utc(2098, 5, 6, 7, 8),
                                .not_after = utc(2099, 1, 1, 0, 0)},
                               &test_ca, false);
        self_signed =
            server("self_signed", {.common_name = "DC1.example.com", .alt_names = LOOPBACK_NAMES}, nullptr, false);
        other_names = server(
            "other_names",
            {.common_name = "dc1.example.com", .alt_names = "DNS:dc1.example.com,DNS:*.corp.example.com,IP:10.0.0.5"},
            &test_ca, false);
        cn_only = server("cn_only", {.common_name = "dc1.example.com"}, &test_ca, false);
    }

    std::string test_ca() const { return (dir_ / "test_ca.pem").string(); }
    std::string planted_ca() const { return (dir_ / "planted_ca.pem").string(); }

    CertificateFiles trusted;        // by the test CA, for the loopback names
    CertificateFiles planted;        // the same names, by the planted CA
    CertificateFiles expired;        // by the test CA, ended at EXPIRED_AT
    CertificateFiles not_yet_valid;  // by the test CA, begins at VALID_FROM
    CertificateFiles self_signed;    // "DC1.example.com", signed by its own key
    CertificateFiles other_names;    // by the test CA, for names no test types
    CertificateFiles cn_only;        // by the test CA, a name in the CN and no SAN

private:
    TempDir dir_;
};

}  // namespace tavimor::testing
