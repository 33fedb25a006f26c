#pragma once
// Kerberos from a typed password (MIT Kerberos): the admin's ticket is got
// from the domain's KDC inside the program and kept in a MEMORY: credential
// cache of this process, never in a file. It is reused while the same
// password is typed and dropped by forget_password_tickets() (the password
// cleared, the program quitting).
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

namespace tavimor::kerberos {

// A sign-in that Kerberos refused or could not do. `unavailable` is true when
// Kerberos cannot be had at all for that server (no KDC for the realm, the
// server's principal unknown): another protection may then be tried. Every
// other failure (a wrong password, a locked account) is final, so that a bad
// password is never tried twice.
class KerberosError : public std::runtime_error {
public:
    KerberosError(const std::string& message, bool unavailable)
        : std::runtime_error(message), unavailable_(unavailable) {}
    bool unavailable() const { return unavailable_; }

private:
    bool unavailable_;
};

// The realm of an admin name: "user@corp.example.com" gives CORP.EXAMPLE.COM;
// "CORP\user" and "user" take the realm the domain controller names in its
// root DSE (ldapServiceName "corp.example.com:dc1$@CORP.EXAMPLE.COM"), else
// the DC= parts of its defaultNamingContext. Nothing when none of them tells.
std::optional<std::string> realm_of(const std::string& admin, const std::string& ldap_service_name,
                                    const std::string& default_naming_context);
// The account part of an admin name: "user" of "user@domain" and of "DOMAIN\user".
std::string account_of(const std::string& admin);

// The name of a MEMORY: credential cache holding a ticket-granting ticket for
// account@realm, got with `password` unless one got with the same password is
// held already. Waits for the KDC until `deadline`. Throws KerberosError.
std::string ticket_cache(const std::string& account, const std::string& realm, const std::string& password,
                         std::chrono::steady_clock::time_point deadline);

// Whether an earlier opening found that `host` has no Kerberos service
// principal for this ticket cache (so StartTLS is used without asking again),
// and recording that it has none.
bool known_without_principal(const std::string& cache, const std::string& host);
void note_without_principal(const std::string& cache, const std::string& host);

// Destroys every ticket cache got from a password.
void forget_all();

// The operator's text for a failure of a Kerberos bind with `client_text`
// (the SASL/GSSAPI layer's words), and whether it means Kerberos is unavailable.
KerberosError bind_failure(const std::string& client_text, const std::string& host);

}  // namespace tavimor::kerberos
