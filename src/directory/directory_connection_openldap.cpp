#include "directory/directory_connection.h"
#include "directory/directory_connection_shared.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>
#include <ldap.h>
#include <ldap_schema.h>
#include <sasl/sasl.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "directory/bounded_socket.h"
#include "directory/certificate_check.h"
#include "directory/connection_abort.h"
#include "directory/kerberos_login.h"
#include "directory/lazy_library.h"
#include "platform/crypto.h"

namespace tavimor {

// libldap (with SASL and GnuTLS) and GSSAPI, loaded when the first connection opens.
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_abandon_ext);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_add_ext);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_attributetype_free);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_control_find);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_control_free);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_controls_free);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_create_page_control);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_delete_ext);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_err2string);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_first_attribute);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_first_entry);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_get_dn);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_get_option);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_get_values_len);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_initialize);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_memfree);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_modify_ext);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_msgfree);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_next_attribute);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_next_entry);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_parse_pageresponse_control);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_parse_result);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_rename);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_result);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_sasl_bind_s);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_sasl_interactive_bind_s);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_search_ext);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_search_ext_s);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_set_option);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_start_tls_s);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_str2attributetype);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_unbind_ext_s);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LDAP_SONAME, ldap_value_free_len);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LBER_SONAME, ber_free);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LBER_SONAME, ber_memfree);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_LBER_SONAME, ber_sockbuf_ctrl);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_GSSAPI_SONAME, gss_acquire_cred_from);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_GSSAPI_SONAME, gss_release_cred);
// "Yes" for an on/off option: libldap takes any pointer but a null one
// (its own LDAP_OPT_ON points into liblber, which would load it at start).
constexpr int option_on = 1;
const void* const OPTION_ON = &option_on;

using namespace connection_detail;

namespace {

std::string diagnostic_of(LDAP* ld) {
    char* msg = nullptr;
    if (ld && ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &msg) == LDAP_OPT_SUCCESS && msg) {
        std::string text = trim_right(msg);
        ldap_memfree(msg);
        return text;
    }
    return {};
}

// The client's message for a failed call: its text for the code, then the
// server's or the TLS layer's own detail when there is one.
std::string error_message(LDAP* ld, int rc) {
    std::string text = ldap_err2string(rc);
    std::string detail = diagnostic_of(ld);
    if (!detail.empty() && detail != text) text += ": " + detail;
    return text;
}

// Nothing outside the program decides how a connection is protected: no
// ldap.conf, no ldaprc or .ldaprc in the working or home folder, no LDAPCONF,
// LDAPRC or LDAPTLS_* variable. libldap reads them once, at its first use,
// unless LDAPNOINIT is set then. Also: libldap writes on sockets that a failed
// TLS handshake or a lost server has closed; that must end in an error, never
// in SIGPIPE ending the program. Both are set before other threads run.
void prepare_process_once() {
    static const bool done = [] {
        setenv("LDAPNOINIT", "1", 1);
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)done;
}

// libldap itself is first touched by the first opening: its start loads the
// SASL modules (and with them Kerberos), which the window does not need.
void prepare_library_once() {
    prepare_process_once();
    static const bool done = [] {
        int demand = LDAP_OPT_X_TLS_DEMAND;
        ldap_set_option(nullptr, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
        return true;
    }();
    (void)done;
}

// The sockets of the connections that are open or opening, so that the
// program's quit can wake every thread that waits on one.
int socket_opened(LDAP* ld, Sockbuf* sb, LDAPURLDesc*, sockaddr*, ldap_conncb*) {
    ber_socket_t fd = -1;
    ber_sockbuf_ctrl(sb, LBER_SB_OPT_GET_FD, &fd);
    if (fd != -1) connection_abort::add_socket(fd, ld);
    return 0;
}

// Called before libldap closes the socket, so a socket number is never shut
// down after it was closed and given to someone else.
void socket_closing(LDAP*, Sockbuf* sb, ldap_conncb*) {
    if (!sb) return;
    ber_socket_t fd = -1;
    ber_sockbuf_ctrl(sb, LBER_SB_OPT_GET_FD, &fd);
    if (fd != -1) connection_abort::remove_socket(fd);
}

ldap_conncb socket_callbacks{socket_opened, socket_closing, nullptr};

// Where the system keeps its trusted roots (Debian's ca-certificates).
constexpr const char* SYSTEM_CA_FOLDER = "/etc/ssl/certs";

// Whether a port was typed with the name ("dc1:3269", "[::1]:636"; a bare IPv6 literal has none).
bool has_port(const std::string& host) {
    if (!host.empty() && host.front() == '[') return host.find("]:") != std::string::npos;
    return std::count(host.begin(), host.end(), ':') == 1;
}

std::string make_url(const std::string& host, Security security) {
    // An IPv6 literal needs brackets inside a URL.
    std::string h = host;
    if (std::count(h.begin(), h.end(), ':') > 1 && h.front() != '[') h = "[" + h + "]";
    // A port typed with the name is used as it is; LDAPS otherwise takes 636.
    if (security == Security::Plain) return "ldap://" + h;
    return "ldaps://" + h + (has_port(host) ? "" : ":636");
}

struct BervalList {
    std::vector<std::string> storage;
    std::vector<berval> values;
    std::vector<berval*> pointers;

    explicit BervalList(const std::vector<WriteValue>& input) {
        storage.reserve(input.size());
        for (const auto& v : input) {
            if (const auto* s = std::get_if<std::string>(&v)) storage.push_back(*s);
            else if (const auto* n = std::get_if<std::int64_t>(&v)) storage.push_back(std::to_string(*n));
            else {
                const auto& b = std::get<Bytes>(v);
                storage.emplace_back(b.begin(), b.end());
            }
        }
        values.reserve(storage.size());
        for (auto& s : storage) values.push_back(berval{static_cast<ber_len_t>(s.size()), s.data()});
        for (auto& v : values) pointers.push_back(&v);
        pointers.push_back(nullptr);
    }
    // The values may be a password (unicodePwd): no copy outlives the request unwiped.
    ~BervalList() {
        for (auto& s : storage) crypto::wipe(s.data(), s.capacity());
    }
    BervalList(const BervalList&) = delete;
    BervalList& operator=(const BervalList&) = delete;
};

// Builds the NULL-terminated LDAPMod array libldap wants and keeps its storage alive.
struct ModArray {
    std::vector<int> ops;
    std::vector<std::string> names;
    std::deque<BervalList> values;  // a deque never moves its elements, so the bervals stay put
    std::vector<LDAPMod> mods;
    std::vector<LDAPMod*> pointers;

    void add(int op, const std::string& name, const std::vector<WriteValue>& vals) {
        ops.push_back(op);
        names.push_back(name);
        values.emplace_back(vals);
    }
    LDAPMod** finish() {
        mods.resize(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            mods[i].mod_op = ops[i] | LDAP_MOD_BVALUES;
            mods[i].mod_type = names[i].data();
            // An empty value list (delete of the whole attribute) is sent as no values.
            mods[i].mod_bvalues = values[i].values.empty() ? nullptr : values[i].pointers.data();
        }
        for (auto& m : mods) pointers.push_back(&m);
        pointers.push_back(nullptr);
        return pointers.data();
    }
};

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

void set_timeout(LDAP* ld, int option, std::chrono::milliseconds span) {
    if (span.count() < 1) span = std::chrono::milliseconds(1);
    timeval tv{static_cast<time_t>(span.count() / 1000), static_cast<suseconds_t>((span.count() % 1000) * 1000)};
    ldap_set_option(ld, option, &tv);
}

// What the SASL prompts of a GSSAPI bind are answered with: nothing (the
// ticket is the credential), and the credential to use when the ticket was
// got from a typed password. libldap only takes a GSS credential while the
// bind's SASL context exists, which is when the first prompt comes.
struct GssapiBind {
    gss_cred_id_t credential = GSS_C_NO_CREDENTIAL;
    bool credential_handed = false;
};

int answer_sasl_prompts(LDAP* ld, unsigned, void* defaults, void* prompts) {
    auto* bind = static_cast<GssapiBind*>(defaults);
    if (bind->credential != GSS_C_NO_CREDENTIAL && !bind->credential_handed)
        bind->credential_handed = ldap_set_option(ld, LDAP_OPT_X_SASL_GSS_CREDS, bind->credential) == LDAP_OPT_SUCCESS;
    for (auto* p = static_cast<sasl_interact_t*>(prompts); p && p->id != SASL_CB_LIST_END; ++p) {
        p->result = p->defresult ? p->defresult : "";
        p->len = static_cast<unsigned>(std::strlen(static_cast<const char*>(p->result)));
    }
    return LDAP_SUCCESS;
}

// The failures of the operator's own ticket that they can act on, in words.
std::string ticket_message(const std::string& client_text) {
    const std::string text = lower(client_text);
    std::string why;
    if (text.find("no kerberos credentials") != std::string::npos ||
        text.find("no credentials cache") != std::string::npos ||
        text.find("credentials cache file") != std::string::npos ||
        text.find("no credentials were supplied") != std::string::npos)
        why = "There is no Kerberos ticket. Sign in to the domain (or run kinit) and try again.";
    else if (text.find("expired") != std::string::npos)
        why = "The Kerberos ticket has expired. Renew it (sign in again or run kinit) and try again.";
    else if (text.find("server not found in kerberos database") != std::string::npos)
        why =
            "The domain does not know the domain controller's LDAP service principal (ldap/<name as typed>). "
            "Type the domain controller's full DNS name, as registered in the domain.";
    std::string message = "Kerberos sign-in failed: " + client_text;
    if (!why.empty()) message += "\n\n" + why;
    return message;
}

// The host part of what was typed in the server field ("dc1:389" gives "dc1").
std::string host_name_of(const std::string& host) {
    if (!host.empty() && host.front() == '[') return host.substr(1, host.find(']') - 1);
    if (std::count(host.begin(), host.end(), ':') == 1) return host.substr(0, host.find(':'));
    return host;
}

// One opening of one connection: the handle, the deadline of the whole
// opening, and the texts of its failures.
class Opening {
public:
    Opening(const std::string& host, const ConnectOptions& options, Clock::time_point deadline)
        : host_(host), options_(options), deadline_(deadline), aborts_at_start_(connection_abort::generation()) {
        // An opening that begins while the program quits ends at once.
        if (connection_abort::aborted()) throw DirectoryError(closed_text());
    }
    ~Opening() {
        if (ld_) ldap_unbind_ext_s(ld_, nullptr, nullptr);
    }
    Opening(const Opening&) = delete;
    Opening& operator=(const Opening&) = delete;

    LDAP* ld() const { return ld_; }
    LDAP* release() { return std::exchange(ld_, nullptr); }
    std::chrono::milliseconds left() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    }
    bool timed_out(int code) const { return code == LDAP_TIMEOUT || (code == LDAP_SERVER_DOWN && left().count() <= 0); }
    std::string timeout_text() const {
        return "No answer from the domain controller " + host_ + " within " +
               seconds_text(options_.connect_timeout_seconds) + " while connecting.";
    }

    // A new handle for `security`: the connection is made when first used,
    // without blocking, so every step waits in poll for at most what is left
    // of the deadline (libldap's blocking TLS handshake would spin instead).
    void start(Security security) {
        if (ld_) ldap_unbind_ext_s(std::exchange(ld_, nullptr), nullptr, nullptr);
        const std::string url = make_url(host_, security);
        int rc = ldap_initialize(&ld_, url.c_str());
        if (rc != LDAP_SUCCESS || !ld_) {
            ld_ = nullptr;
            throw DirectoryError(ldap_err2string(rc));
        }
        int version = LDAP_VERSION3;
        ldap_set_option(ld_, LDAP_OPT_PROTOCOL_VERSION, &version);
        ldap_set_option(ld_, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
        ldap_set_option(ld_, LDAP_OPT_CONNECT_ASYNC, OPTION_ON);
        ldap_set_option(ld_, LDAP_OPT_CONNECT_CB, &socket_callbacks);
        refresh_timeouts();
        // This connection's own TLS context: the certificate and the host
        // name always verified, against the system's roots and the program's
        // own CA file.
        int demand = LDAP_OPT_X_TLS_DEMAND;
        ldap_set_option(ld_, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
        ldap_set_option(ld_, LDAP_OPT_X_TLS_CACERTDIR, SYSTEM_CA_FOLDER);
        if (!options_.ca_file.empty()) ldap_set_option(ld_, LDAP_OPT_X_TLS_CACERTFILE, options_.ca_file.c_str());
        int is_server = 0;
        if (ldap_set_option(ld_, LDAP_OPT_X_TLS_NEWCTX, &is_server) != LDAP_OPT_SUCCESS)
            throw DirectoryError(options_.ca_file.empty()
                                     ? "The certificate settings could not be loaded: " +
                                           error_message(ld_, LDAP_LOCAL_ERROR)
                                     : "The CA file " + options_.ca_file +
                                           " (\"ca_file\" in connection_settings.json) could not be read as PEM "
                                           "certificates.");
    }

    void refresh_timeouts() {
        set_timeout(ld_, LDAP_OPT_NETWORK_TIMEOUT, left());
        set_timeout(ld_, LDAP_OPT_TIMEOUT, left());
    }

    // Raises when the program's quit cut the opening, or with the timeout
    // text when the deadline has passed.
    void check_time(int code) const {
        if (code != LDAP_SUCCESS && cut()) throw DirectoryError(closed_text());
        if (timed_out(code)) throw UnreachableError(timeout_text());
    }
    bool cut() const { return connection_abort::aborted() || connection_abort::generation() != aborts_at_start_; }
    std::string closed_text() const {
        return "The connection to the domain controller " + host_ + " was closed while connecting.";
    }

    // The typed name is looked up under the deadline before libldap looks it
    // up again for its connection (the system's resolver keeps no deadline of
    // ours). A name that is not found is left for libldap to report.
    void resolve_host(Security security) const {
        const auto endpoint = bounded::split_host(host_, security == Security::Ldaps ? 636 : 389);
        if (!endpoint) return;
        bounded::Addresses addresses;
        switch (bounded::resolve(*endpoint, deadline_, addresses)) {
        case bounded::Resolution::Aborted: throw DirectoryError(closed_text());
        case bounded::Resolution::Late: throw UnreachableError(timeout_text());
        case bounded::Resolution::NotFound:
            if (options_.one_of_many) throw UnreachableError("The name " + endpoint->host + " was not found.");
            return;
        case bounded::Resolution::Found: break;
        }
        // One of a domain's controllers: whether it takes connections at all,
        // so that one that is down is told from one that refuses us.
        if (!options_.one_of_many) return;
        bounded::Socket probe;
        if (probe.connect_to(addresses, deadline_)) return;
        if (cut()) throw DirectoryError(closed_text());
        if (left().count() <= 0) throw UnreachableError(timeout_text());
        throw UnreachableError("The domain controller " + host_ + " could not be reached on port " +
                               std::to_string(endpoint->port) + ".");
    }

    kerberos::KdcRoute kdc_route() const { return {host_name_of(host_), deadline_}; }

    // A SASL GSSAPI bind that insists on a security layer of at least 56
    // bits: signed and sealed. Answers the client's text when it fails.
    int gssapi_bind(gss_cred_id_t credential, std::string& failure) {
        refresh_timeouts();
        ldap_set_option(ld_, LDAP_OPT_X_SASL_SECPROPS, "minssf=56");
        // The service principal is ldap/<the name as typed>, not what a
        // reverse lookup of the address says.
        ldap_set_option(ld_, LDAP_OPT_X_SASL_NOCANON, OPTION_ON);
        GssapiBind bind{credential};
        int rc = ldap_sasl_interactive_bind_s(ld_, nullptr, "GSSAPI", nullptr, nullptr, LDAP_SASL_QUIET,
                                              answer_sasl_prompts, &bind);
        if (rc == LDAP_SUCCESS && credential != GSS_C_NO_CREDENTIAL && !bind.credential_handed) {
            // Never bound as whoever the default ticket cache names instead.
            failure = "the ticket got from the password could not be handed to the LDAP library";
            return LDAP_LOCAL_ERROR;
        }
        if (rc != LDAP_SUCCESS) failure = error_message(ld_, rc);
        return rc;
    }

    // StartTLS on the plain connection; raises with the reason when it fails.
    void start_tls(const std::string& kerberos_note) {
        refresh_timeouts();
        const int rc = ldap_start_tls_s(ld_, nullptr, nullptr);
        check_time(rc);
        if (rc == LDAP_SUCCESS) return;
        // The domain controller's own refusal is worth quoting; a failed
        // handshake is explained by a look at the certificate.
        const std::string what =
            rc > 0 ? "the domain controller refused it: " + error_message(ld_, rc) : handshake_failure(rc, 389, true);
        throw DirectoryError("Could not encrypt the connection to " + host_ + " with StartTLS: " + what +
                             advice(kerberos_note));
    }

    // A simple bind, over TLS (or, for the lab opt-out, over nothing).
    void simple_bind(const std::string& user, const std::string& password, bool ldaps,
                     const std::string& kerberos_note) {
        refresh_timeouts();
        berval cred{static_cast<ber_len_t>(password.size()), const_cast<char*>(password.data())};
        const int rc = ldap_sasl_bind_s(ld_, user.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
        check_time(rc);
        if (rc == LDAP_SUCCESS) return;
        // On LDAPS the TLS handshake happens here, before any credential is sent.
        if (ldaps && (rc == LDAP_CONNECT_ERROR || rc == LDAP_SERVER_DOWN))
            throw DirectoryError("Could not open an encrypted LDAPS connection to " + host_with_port(636) + ": " +
                                 handshake_failure(rc, 636, false) + advice(kerberos_note));
        // The name or password refused: a sign-in failure, not one of the protection.
        if (rc == LDAP_INVALID_CREDENTIALS) throw SignInError(error_message(ld_, rc));
        throw DirectoryError(error_message(ld_, rc));
    }

private:
    // What failed in a TLS opening that did not complete. Only a failed
    // handshake is looked into (StartTLS: a connect error; LDAPS, whose
    // handshake comes with the connection, also a closed one), never a
    // connection that the quit cut: the certificate and why it was refused,
    // when a look at it can tell.
    std::string handshake_failure(int rc, int default_port, bool start_tls) const {
        const bool handshake = rc == LDAP_CONNECT_ERROR || (!start_tls && rc == LDAP_SERVER_DOWN);
        if (handshake && !cut()) {
            const std::string why =
                explain_certificate_failure(host_, default_port, start_tls, options_.ca_file, deadline_);
            if (!why.empty()) return "the domain controller's certificate was refused.\n\n" + why;
        }
        if (rc == LDAP_CONNECT_ERROR) return "the TLS handshake failed.";
        return error_message(ld_, rc);
    }

    // "dc1 (port 636)", or "dc1:3269" when a port was typed: the port in use, named once.
    std::string host_with_port(int default_port) const {
        return has_port(host_) ? host_ : host_ + " (port " + std::to_string(default_port) + ")";
    }

    // What the operator can do when no protection could be had.
    std::string advice(const std::string& kerberos_note) const {
        std::string text =
            "\n\nThe password is only sent over a protected connection. The domain controller needs a certificate "
            "that this computer trusts (install one on the domain controller, or add its issuing CA to this "
            "computer's trusted certificates), or Kerberos: type the domain controller's full DNS name.";
        if (!kerberos_note.empty()) text += "\n\n" + kerberos_note;
        return text;
    }

    std::string host_;
    ConnectOptions options_;
    Clock::time_point deadline_;
    unsigned aborts_at_start_;
    LDAP* ld_ = nullptr;
};

// A GSS credential for the tickets of a MEMORY: cache, released on the way out.
class GssCredential {
public:
    explicit GssCredential(const std::string& cache) {
        gss_key_value_element_desc element{"ccache", cache.c_str()};
        gss_key_value_set_desc store{1, &element};
        OM_uint32 minor = 0;
        if (gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, GSS_C_NO_OID_SET, GSS_C_INITIATE, &store,
                                  &credential_, nullptr, nullptr) != GSS_S_COMPLETE)
            credential_ = GSS_C_NO_CREDENTIAL;
    }
    ~GssCredential() {
        OM_uint32 minor = 0;
        if (credential_ != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &credential_);
    }
    GssCredential(const GssCredential&) = delete;
    GssCredential& operator=(const GssCredential&) = delete;
    gss_cred_id_t get() const { return credential_; }

private:
    gss_cred_id_t credential_ = GSS_C_NO_CREDENTIAL;
};

// Signs in with a ticket got from the typed password, signed and sealed.
// Raises KerberosError when Kerberos refuses or cannot be had.
void bind_with_password_ticket(Opening& opening, const std::string& host, const std::string& user,
                               const std::string& password, const std::string& realm) {
    const std::string cache = kerberos::ticket_cache(kerberos::account_of(user), realm, password, opening.kdc_route());
    if (kerberos::known_without_principal(cache, host))
        throw kerberos::bind_failure("Server not found in Kerberos database", host_name_of(host));
    try {
        kerberos::fetch_service_ticket(cache, host_name_of(host), opening.kdc_route());
    } catch (const kerberos::KerberosError& e) {
        if (e.unavailable()) kerberos::note_without_principal(cache, host);
        throw;
    }
    GssCredential credential(cache);
    if (credential.get() == GSS_C_NO_CREDENTIAL)
        throw kerberos::KerberosError("the ticket got from the password could not be used.", false);
    opening.start(Security::Plain);
    std::string failure;
    const int rc = opening.gssapi_bind(credential.get(), failure);
    opening.check_time(rc);
    if (rc == LDAP_SUCCESS) return;
    auto error = kerberos::bind_failure(failure, host_name_of(host));
    if (error.unavailable()) kerberos::note_without_principal(cache, host);
    throw error;
}

// Kerberos from the typed password, where it can be tried. Answers true when
// bound; otherwise `note` says why Kerberos was not used, for the text of a
// later failure. A refusal of the name or password raises: the password is
// never tried a second time.
bool try_password_kerberos(Opening& opening, const std::string& host, const std::string& user,
                           const std::string& password, const ConnectOptions& options, std::string& note) {
    // A name given as a DN is no Kerberos principal: it can only bind simply.
    if (user.find('=') != std::string::npos) {
        note =
            "Kerberos was not tried: a name given as a DN has no Kerberos principal; type it as user@domain or "
            "DOMAIN\\user.";
        return false;
    }
    // The realm comes from what was typed, never from the server's answers.
    const auto realm = kerberos::realm_of(user, options.realm);
    if (!realm) {
        note = "Kerberos was not tried: the realm of " + user +
               " could not be determined; type the name as user@domain, or set \"realm\" in "
               "connection_settings.json.";
        return false;
    }
    try {
        bind_with_password_ticket(opening, host, user, password, *realm);
        return true;
    } catch (const kerberos::KerberosError& e) {
        opening.check_time(LDAP_SERVER_DOWN);  // cut by the quit, or no time left
        if (!e.unavailable()) throw SignInError("Kerberos sign-in failed: " + std::string(e.what()));
        note = "Kerberos could not be used: " + std::string(e.what());
        return false;
    }
}

}  // namespace

void DirectoryConnection::abort_all() { connection_abort::abort(); }

void DirectoryConnection::end_abort() { connection_abort::resume(); }

void DirectoryConnection::forget_password_tickets() { kerberos::forget_all(); }

void DirectoryConnection::prepare_library() { prepare_process_once(); }

std::unique_ptr<DirectoryConnection> DirectoryConnection::open(const std::string& host, Security security,
                                                               const std::string& user, const std::string& password,
                                                               const ConnectOptions& options) {
    if (host.find_first_of(" \t\r\n/") != std::string::npos) throw DirectoryError("Invalid DC address: " + host);
    prepare_library_once();
    // One deadline for the whole opening; each step may wait for what is left of it.
    const auto deadline =
        options.deadline.value_or(Clock::now() + std::chrono::seconds(options.connect_timeout_seconds));
    Opening opening(host, options, deadline);
    Protection protection = Protection::Tls;

    opening.resolve_host(options.use_kerberos ? Security::Plain : security);
    if (options.use_kerberos) {
        // The operator's own ticket. Every connection is then the signed and
        // sealed one on port 389, the LDAPS operations' included: a domain
        // controller refuses a Kerberos security layer inside TLS. The service
        // ticket is got first, under the deadline, so that the bind never
        // waits for a KDC on krb5's own timers.
        try {
            kerberos::fetch_service_ticket({}, host_name_of(host), opening.kdc_route());
        } catch (const kerberos::KerberosError& e) {
            opening.check_time(LDAP_SERVER_DOWN);
            throw SignInError(ticket_message(e.what()));
        }
        opening.start(Security::Plain);
        std::string failure;
        const int rc = opening.gssapi_bind(GSS_C_NO_CREDENTIAL, failure);
        opening.check_time(rc);
        if (rc != LDAP_SUCCESS) throw SignInError(ticket_message(failure));
        protection = Protection::Kerberos;
    } else {
        // A typed password: Kerberos first (signed and sealed, no certificate
        // needed); where Kerberos cannot be had for this server, TLS with a
        // verified certificate and a simple bind, or for the lab opt-out a
        // simple bind in the clear.
        std::string kerberos_note;
        if (try_password_kerberos(opening, host, user, password, options, kerberos_note)) {
            protection = Protection::Kerberos;
        } else if (options.allow_unencrypted && security == Security::Plain) {
            opening.start(Security::Plain);
            opening.simple_bind(user, password, false, {});
            protection = Protection::None;
        } else {
            opening.start(security);
            if (security == Security::Plain) opening.start_tls(kerberos_note);
            opening.simple_bind(user, password, security == Security::Ldaps, kerberos_note);
            protection = Protection::Tls;
        }
    }

    LDAP* ld = opening.release();
    std::unique_ptr<DirectoryConnection> conn(new DirectoryConnection(ld, host, lower(host), options));
    conn->protection_ = protection;
    set_timeout(ld, LDAP_OPT_TIMEOUT, opening.left());
    try {
        conn->read_root_dse();
        conn->load_schema();
    } catch (const DirectoryError&) {
        if (opening.left().count() <= 0) throw UnreachableError(opening.timeout_text());
        throw;
    }
    set_timeout(ld, LDAP_OPT_TIMEOUT, std::chrono::seconds(options.operation_timeout_seconds));
    return conn;
}

void DirectoryConnection::unbind() {
    std::lock_guard lock(cut_mutex_);
    if (ld_) ldap_unbind_ext_s(ld_, nullptr, nullptr);
    ld_ = nullptr;
}

void DirectoryConnection::cut() {
    std::lock_guard lock(cut_mutex_);
    if (ld_) connection_abort::cut(ld_);
}

namespace {

// Waits for the whole answer to request `msgid`: 0 with it in `res`, or the
// code of the failure while waiting (nothing in `res` then).
int await_answer(LDAP* ld, int msgid, int seconds, LDAPMessage*& res) {
    timeval tv{seconds, 0};
    res = nullptr;
    const int got = ldap_result(ld, msgid, LDAP_MSG_ALL, &tv, &res);
    if (got > 0) return 0;
    if (res) ldap_msgfree(res);
    res = nullptr;
    int code = LDAP_TIMEOUT;
    if (got < 0) ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &code);
    return code < 0 ? code : LDAP_SERVER_DOWN;
}

}  // namespace

void DirectoryConnection::raise(int rc, const std::vector<size_t>* unanswered) {
    last_result_ = {rc, diagnostic_of(ld_)};
    std::string message = error_message(ld_, rc);
    if (rc == LDAP_TIMEOUT)
        message = "No answer from the domain controller " + host_ + " within " +
                  seconds_text(options_.operation_timeout_seconds) + "; the request was given up.";
    // After a timeout or a lost server the connection is not used again: every
    // later call gives the same error at once instead of waiting once more.
    if (rc == LDAP_TIMEOUT || rc == LDAP_SERVER_DOWN) {
        broken_ = message;
        unbind();
    }
    if (unanswered) throw NoAnswerError(message, *unanswered);
    throw DirectoryError(message);
}

namespace {

struct Controls {
    LDAPControl** list = nullptr;
    ~Controls() {
        if (list) ldap_controls_free(list);
    }
};

}  // namespace

// Decodes the entries of one search response into `out`, up to `limit` entries.
void DirectoryConnection::collect(LDAPMessage* res, std::vector<DirectoryEntry>& out, size_t limit) {
    for (LDAPMessage* e = ldap_first_entry(ld_, res); e; e = ldap_next_entry(ld_, e)) {
        // Some servers (Samba among them) do not apply a client's size limit; keep it here.
        if (out.size() >= limit) {
            last_result_ = {LDAP_SIZELIMIT_EXCEEDED, {}};
            break;
        }
        char* dn = ldap_get_dn(ld_, e);
        DirectoryEntry entry(dn ? dn : "");
        if (dn) ldap_memfree(dn);
        BerElement* ber = nullptr;
        for (char* name = ldap_first_attribute(ld_, e, &ber); name; name = ldap_next_attribute(ld_, e, ber)) {
            berval** vals = ldap_get_values_len(ld_, e, name);
            std::string attribute = name;
            auto ranged = parse_ranged(attribute);
            auto kind = schema_ ? schema_->kind_of(ranged ? ranged->name : attribute) : AttributeSchema::Kind::Text;
            std::vector<Scalar> decoded;
            for (int i = 0; vals && vals[i]; ++i) decoded.push_back(decode(vals[i]->bv_val, vals[i]->bv_len, kind));
            if (vals) ldap_value_free_len(vals);
            entry.set(attribute, DirectoryValue::list(std::move(decoded)));
            ldap_memfree(name);
        }
        if (ber) ber_free(ber, 0);
        out.push_back(std::move(entry));
    }
}

// One search request, paged with the RFC 2696 control when `page_size` > 0.
// Answers the server's result code; client failures raise.
int DirectoryConnection::run_search(const std::string& base, int scope, const std::string& filter,
                                    const std::vector<std::string>& attributes, int size_limit, int page_size,
                                    std::vector<DirectoryEntry>& out, size_t limit, const PageHandler* on_page) {
    std::vector<char*> attrs;
    for (const auto& a : attributes) attrs.push_back(const_cast<char*>(a.c_str()));
    attrs.push_back(nullptr);
    char** attr_list = attributes.empty() ? nullptr : attrs.data();

    berval cookie{0, nullptr};
    std::string cookie_bytes, previous_cookie;
    while (true) {
        LDAPControl* page = nullptr;
        if (page_size > 0 && ldap_create_page_control(ld_, page_size, cookie_bytes.empty() ? nullptr : &cookie, 0,
                                                      &page) != LDAP_SUCCESS)
            page = nullptr;
        LDAPControl* server_controls[] = {page, nullptr};
        LDAPMessage* res = nullptr;
        int rc = ldap_search_ext_s(ld_, base.c_str(), scope, filter.c_str(), attr_list, 0,
                                   page ? server_controls : nullptr, nullptr, nullptr, size_limit, &res);
        if (page) ldap_control_free(page);
        if (rc < 0) {
            if (res) ldap_msgfree(res);
            raise(rc);
        }
        last_result_ = {rc, diagnostic_of(ld_)};
        if (rc != LDAP_SUCCESS && rc != LDAP_SIZELIMIT_EXCEEDED) {
            if (res) ldap_msgfree(res);
            return rc;
        }
        const size_t entries_before = out.size();
        collect(res, out, limit);
        ++last_search_pages_;
        const bool page_taken = out.size() > entries_before;

        // The server's cookie asks for the next page; an empty one (or none) ends the search.
        cookie_bytes.clear();
        Controls returned;
        int code = 0;
        if (page_size > 0 && res &&
            ldap_parse_result(ld_, res, &code, nullptr, nullptr, nullptr, &returned.list, 0) == LDAP_SUCCESS) {
            if (LDAPControl* reply = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, returned.list, nullptr)) {
                ber_int_t estimate = 0;
                berval next{0, nullptr};
                if (ldap_parse_pageresponse_control(ld_, reply, &estimate, &next) == LDAP_SUCCESS && next.bv_val) {
                    cookie_bytes.assign(next.bv_val, next.bv_len);
                    ber_memfree(next.bv_val);
                }
            }
        }
        ldap_msgfree(res);
        // A streamed search hands each page over as it comes and keeps none.
        if (on_page) {
            const bool more = (*on_page)(out);
            out.clear();
            if (!more) return rc;
        }
        if (cookie_bytes.empty() || out.size() >= limit || rc != LDAP_SUCCESS) return rc;
        // A server that asks for more without giving any, or never stops, would
        // keep this loop going. (Samba hands back the same cookie on every
        // page, so a repeated cookie alone is no fault.)
        if (!page_taken && cookie_bytes == previous_cookie)
            throw DirectoryError("The domain controller " + host_ +
                                 " kept asking for the next page without sending "
                                 "any entries; the search was stopped.");
        if (last_search_pages_ >= MAX_PAGES)
            throw DirectoryError("The domain controller " + host_ + " sent more than " + std::to_string(MAX_PAGES) +
                                 " pages for one search; the search was stopped.");
        previous_cookie = cookie_bytes;
        cookie = berval{static_cast<ber_len_t>(cookie_bytes.size()), cookie_bytes.data()};
    }
}

// Each write is sent, then waited for within the operation timeout, so that
// a failure while waiting can be told from one before the request left.
bool DirectoryConnection::finish_write(int rc, int msgid) {
    if (rc < 0) raise(rc);
    return answer({rc == LDAP_SUCCESS ? msgid : -1, rc, false, 0});
}

bool DirectoryConnection::add(const std::string& dn, const std::vector<AddAttribute>& attributes) {
    ensure_open();
    ModArray mods;
    for (const auto& a : attributes) mods.add(LDAP_MOD_ADD, a.name, a.values);
    int msgid = -1;
    const int rc = ldap_add_ext(ld_, dn.c_str(), mods.finish(), nullptr, nullptr, &msgid);
    return finish_write(rc, msgid);
}

bool DirectoryConnection::modify(const std::string& dn, const std::vector<Modification>& changes) {
    return answer(send_modify(dn, changes));
}

bool DirectoryConnection::modify_dn(const std::string& dn, const std::string& new_rdn,
                                    const std::string& new_superior) {
    ensure_open();
    int msgid = -1;
    const int rc = ldap_rename(ld_, dn.c_str(), new_rdn.c_str(), new_superior.c_str(), 1, nullptr, nullptr, &msgid);
    return finish_write(rc, msgid);
}

bool DirectoryConnection::delete_entry(const std::string& dn) {
    ensure_open();
    int msgid = -1;
    const int rc = ldap_delete_ext(ld_, dn.c_str(), nullptr, nullptr, &msgid);
    return finish_write(rc, msgid);
}

void DirectoryConnection::write_pipelined(const std::vector<WriteRequest>& writes, const WriteResultHandler& on_result,
                                          size_t window) {
    ensure_open();
    struct Sent {
        size_t index;
        int msgid;  // -1 when the request never left
        int rc;     // the client's code when it never left
    };
    std::deque<Sent> in_flight;
    // Answers still owed when the run stops on an error are not wanted any more.
    struct AbandonOnError {
        LDAP*& ld;
        std::deque<Sent>& in_flight;
        ~AbandonOnError() {
            if (!ld) return;
            for (const Sent& s : in_flight)
                if (s.msgid >= 0) ldap_abandon_ext(ld, s.msgid, nullptr, nullptr);
        }
    } abandon{ld_, in_flight};
    // A failure raised while requests wait for their answers names them.
    auto raise_unanswered = [&](int rc, const Sent* waited_for) {
        std::vector<size_t> unanswered;
        if (waited_for) unanswered.push_back(waited_for->index);
        for (const Sent& s : in_flight)
            if (s.msgid >= 0) unanswered.push_back(s.index);
        if (unanswered.empty()) raise(rc);
        raise(rc, &unanswered);
    };
    size_t next = 0;
    bool sending = true;
    while (true) {
        while (sending && next < writes.size() && in_flight.size() < std::max<size_t>(window, 1)) {
            const WriteRequest& w = writes[next];
            int msgid = -1;
            const int rc = w.kind == WriteRequest::Kind::Rename
                               ? ldap_rename(ld_, w.dn.c_str(), w.new_rdn.c_str(), w.new_superior.c_str(), 1, nullptr,
                                             nullptr, &msgid)
                               : ldap_delete_ext(ld_, w.dn.c_str(), nullptr, nullptr, &msgid);
            if (rc == LDAP_SERVER_DOWN || rc == LDAP_TIMEOUT) raise_unanswered(rc, nullptr);
            in_flight.push_back({next, rc == LDAP_SUCCESS ? msgid : -1, rc});
            ++next;
        }
        if (in_flight.empty()) return;
        const Sent sent = in_flight.front();
        in_flight.pop_front();
        if (sent.msgid < 0) {
            last_result_ = {sent.rc, error_message(ld_, sent.rc)};
        } else {
            // Answers to later requests that arrive first wait in libldap until asked for.
            LDAPMessage* res = nullptr;
            if (const int failed = await_answer(ld_, sent.msgid, options_.operation_timeout_seconds, res))
                raise_unanswered(failed, &sent);
            int code = 0;
            char* diagnostic = nullptr;
            const int parsed = ldap_parse_result(ld_, res, &code, nullptr, &diagnostic, nullptr, nullptr, 1);
            if (parsed != LDAP_SUCCESS) raise_unanswered(parsed < 0 ? parsed : LDAP_DECODING_ERROR, &sent);
            last_result_ = {code, trim_right(diagnostic ? diagnostic : "")};
            if (diagnostic) ldap_memfree(diagnostic);
        }
        if (!on_result(sent.index, last_result_)) sending = false;
    }
}

SentRequest DirectoryConnection::send_search(const std::string& base, const std::string& filter,
                                             const std::vector<std::string>& attributes, int size_limit) {
    ensure_open();
    ++search_count_;
    std::vector<char*> attrs;
    for (const auto& a : attributes) attrs.push_back(const_cast<char*>(a.c_str()));
    attrs.push_back(nullptr);
    int msgid = -1;
    const int rc =
        ldap_search_ext(ld_, base.c_str(), SCOPE_SUBTREE, filter.c_str(), attributes.empty() ? nullptr : attrs.data(),
                        0, nullptr, nullptr, nullptr, size_limit, &msgid);
    if (rc < 0) raise(rc);
    return {rc == LDAP_SUCCESS ? msgid : -1, rc, true, size_limit};
}

SentRequest DirectoryConnection::send_modify(const std::string& dn, const std::vector<Modification>& changes) {
    ensure_open();
    ModArray mods;
    for (const auto& c : changes) {
        int op = c.op == ModOp::Replace ? LDAP_MOD_REPLACE : c.op == ModOp::Add ? LDAP_MOD_ADD : LDAP_MOD_DELETE;
        mods.add(op, c.attribute, c.values);
    }
    int msgid = -1;
    const int rc = ldap_modify_ext(ld_, dn.c_str(), mods.finish(), nullptr, nullptr, &msgid);
    if (rc < 0) raise(rc);
    return {rc == LDAP_SUCCESS ? msgid : -1, rc, false, 0};
}

bool DirectoryConnection::answer(const SentRequest& request) {
    ensure_open();
    if (request.search) entries_.clear();
    if (request.msgid < 0) {
        last_result_ = {request.rc, diagnostic_of(ld_)};
        return false;
    }
    // Answers to other requests that arrive first wait in libldap until asked for.
    LDAPMessage* res = nullptr;
    const std::vector<size_t> this_request;
    if (const int failed = await_answer(ld_, request.msgid, options_.operation_timeout_seconds, res))
        raise(failed, &this_request);
    int code = 0;
    char* diagnostic = nullptr;
    const int parsed = ldap_parse_result(ld_, res, &code, nullptr, &diagnostic, nullptr, nullptr, 0);
    if (parsed != LDAP_SUCCESS) {
        ldap_msgfree(res);
        raise(parsed < 0 ? parsed : LDAP_DECODING_ERROR, &this_request);
    }
    last_result_ = {code, trim_right(diagnostic ? diagnostic : "")};
    if (diagnostic) ldap_memfree(diagnostic);
    const bool found = request.search && (code == LDAP_SUCCESS || code == LDAP_SIZELIMIT_EXCEEDED);
    std::vector<DirectoryEntry> entries;
    if (found) {
        last_search_pages_ = 1;
        collect(res, entries, request.size_limit > 0 ? static_cast<size_t>(request.size_limit) : SIZE_MAX);
    }
    ldap_msgfree(res);
    if (found) keep_entries(std::move(entries));
    return found || code == LDAP_SUCCESS;
}

void DirectoryConnection::load_schema() {
    if (auto cached = cached_schema(server_key_)) {
        schema_ = std::move(cached);
        return;
    }
    std::string subschema = server_info_ ? server_info_->text("subschemaSubentry") : "";
    if (subschema.empty()) return;

    LDAPMessage* res = nullptr;
    char attr[] = "attributeTypes";
    char* attrs[] = {attr, nullptr};
    int rc = ldap_search_ext_s(ld_, subschema.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", attrs, 0, nullptr, nullptr,
                               nullptr, LDAP_NO_LIMIT, &res);
    if (rc < 0) {
        if (res) ldap_msgfree(res);
        raise(rc);
    }
    auto schema = std::make_shared<AttributeSchema>();
    if (rc == LDAP_SUCCESS) {
        if (LDAPMessage* e = ldap_first_entry(ld_, res)) {
            berval** vals = ldap_get_values_len(ld_, e, attr);
            for (int i = 0; vals && vals[i]; ++i) {
                std::string definition(vals[i]->bv_val, vals[i]->bv_len);
                int code = 0;
                const char* err = nullptr;
                LDAPAttributeType* at = ldap_str2attributetype(definition.c_str(), &code, &err, LDAP_SCHEMA_ALLOW_ALL);
                if (!at) continue;
                auto kind = kind_of_syntax(at->at_syntax_oid);
                for (int n = 0; at->at_names && at->at_names[n]; ++n) schema->set(at->at_names[n], kind);
                ldap_attributetype_free(at);
            }
            if (vals) ldap_value_free_len(vals);
        }
    }
    if (res) ldap_msgfree(res);
    // Only a schema that was really read is kept; otherwise values stay raw text
    // and the next connection tries again.
    if (schema->empty()) return;
    schema_ = schema;
    cache_schema(server_key_, schema_);
}

}  // namespace tavimor
