#pragma once
// Kerberos from a typed password (MIT Kerberos): the admin's ticket is got
// from the domain's KDC inside the program and kept in a MEMORY: credential
// cache of this process, never in a file. It is reused by later openings for
// the same account and realm until forget_all() (the password or the admin
// name edited, the program quitting).
//
// Nothing read from the network decides where the password goes: the realm
// comes from what the operator typed, and unless the system's Kerberos
// configuration names KDCs for that realm, every request goes to the domain
// controller typed (in Active Directory every domain controller is a KDC).
// Only AES is asked for. Each exchange runs on a thread of its own that the
// opening leaves behind at its deadline or when the program quits.
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

namespace tavimor::kerberos {

// A sign-in that Kerberos refused or could not do. `unavailable` is true when
// Kerberos cannot be had at all for that server (no KDC for the realm, the
// server's principal unknown): another protection may then be tried. Every
// other failure (a wrong password, a locked account) is final, so that a bad
// password is never tried twice. The message is the reason alone, without a
// prefix: the caller says whether the sign-in failed or Kerberos was not used.
class KerberosError : public std::runtime_error {
public:
    KerberosError(const std::string& message, bool unavailable)
        : std::runtime_error(message), unavailable_(unavailable) {}
    bool unavailable() const { return unavailable_; }

private:
    bool unavailable_;
};

// The realm of an admin name: "user@corp.example.com" gives CORP.EXAMPLE.COM;
// "CORP\user" and "user" take `fallback` (the Base DN's domain or the
// "realm" setting, upper-cased). Nothing when neither tells.
std::optional<std::string> realm_of(const std::string& admin, const std::string& fallback);
// The account part of an admin name: "user" of "user@domain" and of "DOMAIN\user".
std::string account_of(const std::string& admin);

// Where one opening's KDC requests go and until when they may wait.
struct KdcRoute {
    std::string dc_host;  // the domain controller as typed, without a port
    std::chrono::steady_clock::time_point deadline;
};

// The name of a MEMORY: credential cache holding a ticket-granting ticket for
// account@realm, got with `password` unless one is held already. Throws
// KerberosError; when the program quits while it waits, it ends at once
// with an unavailable KerberosError.
std::string ticket_cache(const std::string& account, const std::string& realm, const std::string& password,
                         const KdcRoute& route);

// Puts the ticket for the LDAP service of `host` (ldap/host, the name as
// typed) into `cache` (the operator's own default cache when empty), so that
// the bind that follows never talks to a KDC itself. Throws KerberosError
// with krb5's words as the message when `cache` is empty.
void fetch_service_ticket(const std::string& cache, const std::string& host, const KdcRoute& route);

// Whether an earlier opening found that `host` has no Kerberos service
// principal for this ticket cache (so StartTLS is used without asking again),
// and recording that it has none.
bool known_without_principal(const std::string& cache, const std::string& host);
void note_without_principal(const std::string& cache, const std::string& host);

// Destroys every ticket cache got from a password.
void forget_all();

// The reason of a failed Kerberos bind with `client_text` (the SASL/GSSAPI
// layer's words), and whether it means Kerberos is unavailable.
KerberosError bind_failure(const std::string& client_text, const std::string& host);

}  // namespace tavimor::kerberos
