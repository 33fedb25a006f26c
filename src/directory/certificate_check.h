#pragma once
// Why a domain controller's certificate was refused, in words an operator can
// act on. libldap (with GnuTLS) only says that the TLS handshake failed; this
// opens a short connection of its own with OpenSSL, looks at the certificate
// the server presents and checks it with the same trust the program gives
// libldap. Linux only (OpenSSL); Windows' Wldap32 explains on its own.
#include <chrono>
#include <string>

namespace tavimor {

// host_as_typed: "dc1.example.com", "127.0.0.1:10389", "[::1]:636" or "::1";
// without a port, default_port. With start_tls it asks for StartTLS first (and
// sends nothing else); otherwise TLS from the first byte. Trusts the system's
// roots plus ca_file when not empty. Answers the first explanation that
// applies (untrusted issuer, self-signed, expired, not yet valid, name not in
// the certificate), or "" when it cannot tell: no answer before `deadline`,
// no certificate, or a certificate that is in fact fine.
std::string explain_certificate_failure(const std::string& host_as_typed, int default_port, bool start_tls,
                                        const std::string& ca_file, std::chrono::steady_clock::time_point deadline);

}  // namespace tavimor
