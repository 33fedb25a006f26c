// DirectoryConnection on Windows' own LDAP library (Wldap32). Certificates are
// checked by Windows itself: the chain must end at a root the computer trusts
// and the certificate must name the host. The program never installs a
// certificate callback, so whatever Windows refuses stays refused.
#include "directory/directory_connection.h"

#include <windows.h>
#include <winldap.h>
// after winldap.h, which defines what it uses
#include <winber.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>

#include "directory/directory_connection_shared.h"
#include "directory/dn.h"
#include "platform/win32_text.h"

namespace tavimor {

using namespace connection_detail;

namespace {

using Clock = std::chrono::steady_clock;
using win32::utf8;
using win32::wide;

// Wldap32's own codes for failures on this side of the network, and any
// Winsock code that comes through unchanged (a refused port, 10061).
bool client_failure(ULONG rc) { return (rc >= LDAP_SERVER_DOWN && rc <= LDAP_REFERRAL_LIMIT_EXCEEDED) || rc > 0xFF; }

// The operator reads the same words on both systems: libldap's texts for the
// codes a domain controller sends and for the client's own failures.
std::string client_text(ULONG rc) {
    switch (rc) {
    case LDAP_SUCCESS: return "Success";
    case LDAP_OPERATIONS_ERROR: return "Operations error";
    case LDAP_PROTOCOL_ERROR: return "Protocol error";
    case LDAP_TIMELIMIT_EXCEEDED: return "Time limit exceeded";
    case LDAP_SIZELIMIT_EXCEEDED: return "Size limit exceeded";
    case LDAP_AUTH_METHOD_NOT_SUPPORTED: return "Authentication method not supported";
    case LDAP_STRONG_AUTH_REQUIRED: return "Strong(er) authentication required";
    case LDAP_REFERRAL_V2:
    case LDAP_REFERRAL: return "Referral";
    case LDAP_ADMIN_LIMIT_EXCEEDED: return "Administrative limit exceeded";
    case LDAP_UNAVAILABLE_CRIT_EXTENSION: return "Critical extension is unavailable";
    case LDAP_CONFIDENTIALITY_REQUIRED: return "Confidentiality required";
    case LDAP_NO_SUCH_ATTRIBUTE: return "No such attribute";
    case LDAP_UNDEFINED_TYPE: return "Undefined attribute type";
    case LDAP_INAPPROPRIATE_MATCHING: return "Inappropriate matching";
    case LDAP_CONSTRAINT_VIOLATION: return "Constraint violation";
    case LDAP_ATTRIBUTE_OR_VALUE_EXISTS: return "Type or value exists";
    case LDAP_INVALID_SYNTAX: return "Invalid syntax";
    case LDAP_NO_SUCH_OBJECT: return "No such object";
    case LDAP_INVALID_DN_SYNTAX: return "Invalid DN syntax";
    case LDAP_INAPPROPRIATE_AUTH: return "Inappropriate authentication";
    case LDAP_INVALID_CREDENTIALS: return "Invalid credentials";
    case LDAP_INSUFFICIENT_RIGHTS: return "Insufficient access";
    case LDAP_BUSY: return "Server is busy";
    case LDAP_UNAVAILABLE: return "Server is unavailable";
    case LDAP_UNWILLING_TO_PERFORM: return "Server is unwilling to perform";
    case LDAP_LOOP_DETECT: return "Loop detected";
    case LDAP_NAMING_VIOLATION: return "Naming violation";
    case LDAP_OBJECT_CLASS_VIOLATION: return "Object class violation";
    case LDAP_NOT_ALLOWED_ON_NONLEAF: return "Operation not allowed on non-leaf";
    case LDAP_NOT_ALLOWED_ON_RDN: return "Operation not allowed on RDN";
    case LDAP_ALREADY_EXISTS: return "Already exists";
    case LDAP_NO_OBJECT_CLASS_MODS: return "Cannot modify object class";
    case LDAP_AFFECTS_MULTIPLE_DSAS: return "Operation affects multiple DSAs";
    case LDAP_OTHER: return "Other (e.g., implementation specific) error";
    case LDAP_SERVER_DOWN: return "Can't contact LDAP server";
    case LDAP_LOCAL_ERROR: return "Local error";
    case LDAP_ENCODING_ERROR: return "Encoding error";
    case LDAP_DECODING_ERROR: return "Decoding error";
    case LDAP_TIMEOUT: return "Timed out";
    case LDAP_AUTH_UNKNOWN: return "Unknown authentication method";
    case LDAP_FILTER_ERROR: return "Bad search filter";
    case LDAP_PARAM_ERROR: return "Bad parameter to an ldap routine";
    case LDAP_NO_MEMORY: return "Out of memory";
    case LDAP_CONNECT_ERROR: return "Connect error";
    case LDAP_NOT_SUPPORTED: return "Not Supported";
    default: break;
    }
    if (rc > 0xFF) return "Can't contact LDAP server: " + win32::error_text(rc);
    if (const wchar_t* text = ldap_err2stringW(rc)) return utf8(text);
    return "Unknown error (" + std::to_string(rc) + ")";
}

// The server's diagnostic message of the last operation, when Windows kept it.
std::string server_error(LDAP* ld) {
    PWCHAR text = nullptr;
    if (!ld || ldap_get_optionW(ld, LDAP_OPT_SERVER_ERROR, &text) != LDAP_SUCCESS || !text) return {};
    std::string message = trim_right(utf8(text));
    ldap_memfreeW(text);
    return message;
}

std::string error_message(ULONG rc, const std::string& diagnostic) {
    std::string text = client_text(rc);
    if (!diagnostic.empty() && diagnostic != text) text += ": " + diagnostic;
    return text;
}

l_timeval timeval_of(std::chrono::milliseconds span) {
    if (span.count() < 1) span = std::chrono::milliseconds(1);
    return l_timeval{static_cast<LONG>(span.count() / 1000), static_cast<LONG>((span.count() % 1000) * 1000)};
}

// What a finished request answered: the server's code and diagnostic, and its controls.
struct Reply {
    ULONG code = LDAP_SUCCESS;
    std::string diagnostic;
    LDAPMessage* message = nullptr;
    PLDAPControlW* controls = nullptr;
    Reply() = default;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() {
        if (controls) ldap_controls_freeW(controls);
        if (message) ldap_msgfree(message);
    }
};

// Waits up to `timeout` for the whole answer to request `msgid` (a value
// from one of the asynchronous calls, which answer -1 when sending failed).
// Answers a client failure code, or success with the server's reply in `reply`.
ULONG wait_for(LDAP* ld, ULONG msgid, std::chrono::milliseconds timeout, Reply& reply) {
    if (msgid == static_cast<ULONG>(-1)) return LdapGetLastError();
    l_timeval tv = timeval_of(timeout);
    ULONG got = ldap_result(ld, msgid, LDAP_MSG_ALL, &tv, &reply.message);
    if (got == 0) return LDAP_TIMEOUT;
    if (got == static_cast<ULONG>(-1) || !reply.message) {
        const ULONG error = LdapGetLastError();
        return error == LDAP_SUCCESS ? static_cast<ULONG>(LDAP_SERVER_DOWN) : error;
    }
    // The code from ldap_result2error, which reads this reply: Wine's
    // ldap_parse_resultW has been seen to answer an earlier request's code,
    // and its text is then not trusted either.
    reply.code = ldap_result2error(ld, reply.message, FALSE);
    PWCHAR text = nullptr;
    ULONG parsed = 0;
    ULONG rc = ldap_parse_resultW(ld, reply.message, &parsed, nullptr, &text, nullptr, &reply.controls, FALSE);
    if (rc != LDAP_SUCCESS) return rc;
    const ULONG code = reply.code;
    if (text) {
        if (parsed == code) reply.diagnostic = trim_right(utf8(text));
        ldap_memfreeW(text);
    }
    if (reply.diagnostic.empty() && code != LDAP_SUCCESS) reply.diagnostic = server_error(ld);
    return LDAP_SUCCESS;
}

// Wide values for Wldap32's modification arrays; the storage stays put while the request runs.
struct ModArray {
    std::deque<std::wstring> names;
    std::deque<std::string> storage;
    std::deque<std::vector<berval>> values;
    std::deque<std::vector<berval*>> pointers;
    std::vector<LDAPModW> mods;
    std::vector<LDAPModW*> list;

    void add(ULONG op, const std::string& name, const std::vector<WriteValue>& input) {
        names.push_back(wide(name));
        auto& vals = values.emplace_back();
        for (const auto& v : input) {
            if (const auto* s = std::get_if<std::string>(&v)) storage.push_back(*s);
            else if (const auto* n = std::get_if<std::int64_t>(&v)) storage.push_back(std::to_string(*n));
            else {
                const auto& b = std::get<Bytes>(v);
                storage.emplace_back(b.begin(), b.end());
            }
            vals.push_back(berval{static_cast<ULONG>(storage.back().size()), storage.back().data()});
        }
        auto& ptrs = pointers.emplace_back();
        for (auto& b : vals) ptrs.push_back(&b);
        ptrs.push_back(nullptr);
        LDAPModW mod{};
        mod.mod_op = op | LDAP_MOD_BVALUES;
        mod.mod_type = names.back().data();
        // An empty value list (delete of the whole attribute) is sent as an
        // empty list, which means no values; Wine's Wldap32 crashes on a null one.
        mod.mod_vals.modv_bvals = ptrs.data();
        mods.push_back(mod);
    }
    LDAPModW** finish() {
        for (auto& m : mods) list.push_back(&m);
        list.push_back(nullptr);
        return list.data();
    }
};

// "host" or "host:port"; an IPv6 literal (more than one colon) is all host.
std::pair<std::wstring, ULONG> host_and_port(const std::string& host, ULONG default_port) {
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos && host.find(':') == colon && colon + 1 < host.size() &&
        std::all_of(host.begin() + static_cast<long>(colon) + 1, host.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {wide(host.substr(0, colon)), static_cast<ULONG>(std::stoul(host.substr(colon + 1)))};
    std::string name = host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    return {wide(name), default_port};
}

// How values of an Active Directory attributeSyntax decode, as the LDAP
// syntaxes the server's attributeTypes name for them.
AttributeSchema::Kind kind_of_ad_syntax(const std::string& syntax) {
    if (syntax == "2.5.5.9" || syntax == "2.5.5.16") return AttributeSchema::Kind::Integer;
    if (syntax == "2.5.5.11") return AttributeSchema::Kind::Time;
    if (syntax == "2.5.5.10" || syntax == "2.5.5.15" || syntax == "2.5.5.17" || syntax == "2.5.5.7")
        return AttributeSchema::Kind::Binary;
    return AttributeSchema::Kind::Text;
}

}  // namespace

std::unique_ptr<DirectoryConnection> DirectoryConnection::open(const std::string& host, Security security,
                                                                const std::string& user,
                                                                const std::string& password,
                                                                const ConnectOptions& options) {
    if (host.find_first_of(" \t\r\n/") != std::string::npos || host.empty())
        throw DirectoryError("Invalid DC address: " + host);
    // With Kerberos every connection is the signed and sealed one on port 389,
    // the LDAPS operations' included, as on the other system.
    const bool ldaps = security == Security::Ldaps && !options.use_kerberos;
    auto [name, port] = host_and_port(host, ldaps ? LDAP_SSL_PORT : LDAP_PORT);
    LDAP* ld = ldaps ? ldap_sslinitW(name.data(), port, 1) : ldap_initW(name.data(), port);
    if (!ld) throw DirectoryError(client_text(LdapGetLastError()));
    auto fail = [&](const std::string& message) {
        ldap_unbind(ld);
        throw DirectoryError(message);
    };

    ULONG version = LDAP_VERSION3;
    ldap_set_optionW(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    ldap_set_optionW(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    if (options.use_kerberos) {
        // Signed and sealed, as the other system's required Kerberos security layer.
        ldap_set_optionW(ld, LDAP_OPT_SIGN, LDAP_OPT_ON);
        ldap_set_optionW(ld, LDAP_OPT_ENCRYPT, LDAP_OPT_ON);
    }

    const auto deadline = Clock::now() + std::chrono::seconds(options.connect_timeout_seconds);
    auto left = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()); };
    auto timed_out = [&](ULONG code) { return code == LDAP_TIMEOUT || (client_failure(code) && left().count() <= 0); };
    const std::string timeout_text = "No answer from the domain controller " + host + " within " +
                                     seconds_text(options.connect_timeout_seconds) + " while connecting.";

    // TCP and, for LDAPS, the TLS handshake with Windows' certificate check.
    l_timeval connect_tv = timeval_of(left());
    ULONG rc = ldap_connect(ld, &connect_tv);
    if (timed_out(rc)) fail(timeout_text);
    if (rc != LDAP_SUCCESS) fail(error_message(rc, server_error(ld)));

    const bool start_tls = security == Security::Plain && !options.use_kerberos && !options.allow_unencrypted;
    if (start_tls) {
        ULONG server_rc = 0;
        rc = ldap_start_tls_sW(ld, &server_rc, nullptr, nullptr, nullptr);
        if (timed_out(rc)) fail(timeout_text);
        if (rc != LDAP_SUCCESS)
            fail("Could not encrypt the connection to " + host + " with StartTLS: " +
                 error_message(server_rc ? server_rc : rc, server_error(ld)) +
                 "\n\nThe password is only sent over an encrypted connection. The domain controller needs a "
                 "certificate that this computer trusts: install one on the domain controller (or add its "
                 "issuing CA to this computer's trusted certificates), or sign in with your Kerberos ticket "
                 "instead.");
    }

    if (options.use_kerberos) {
        // Negotiate with no credentials: the Windows account the operator signed in with.
        rc = ldap_bind_sW(ld, nullptr, nullptr, LDAP_AUTH_NEGOTIATE);
        if (timed_out(rc)) fail(timeout_text);
        if (rc != LDAP_SUCCESS)
            fail("Kerberos sign-in failed: " + error_message(rc, server_error(ld)) +
                 "\n\nSign in to Windows with a domain account and type the domain controller's full name, "
                 "as registered in the domain.");
    } else {
        std::wstring who = wide(user), secret = wide(password);
        Reply reply;
        rc = wait_for(ld, ldap_simple_bindW(ld, who.data(), secret.data()), left(), reply);
        SecureZeroMemory(secret.data(), secret.size() * sizeof(wchar_t));
        if (timed_out(rc)) fail(timeout_text);
        if (rc != LDAP_SUCCESS) fail(error_message(rc, server_error(ld)));
        if (reply.code != LDAP_SUCCESS) fail(error_message(reply.code, reply.diagnostic));
    }

    std::unique_ptr<DirectoryConnection> conn(new DirectoryConnection(ld, host, lower(host), options));
    // The first reads wait for what is left of the connect timeout.
    conn->options_.operation_timeout_seconds =
        std::max<int>(1, static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(left()).count()));
    try {
        conn->read_root_dse();
        conn->load_schema();
    } catch (const DirectoryError&) {
        if (left().count() <= 0) throw DirectoryError(timeout_text);
        throw;
    }
    conn->options_.operation_timeout_seconds = options.operation_timeout_seconds;
    return conn;
}

void DirectoryConnection::unbind() {
    if (ld_) ldap_unbind(ld_);
    ld_ = nullptr;
}

void DirectoryConnection::raise(int rc) {
    const auto code = static_cast<ULONG>(rc);
    last_result_ = {rc, server_error(ld_)};
    std::string message = error_message(code, last_result_.diagnostic);
    if (code == LDAP_TIMEOUT)
        message = "No answer from the domain controller " + host_ + " within " +
                  seconds_text(options_.operation_timeout_seconds) + "; the request was given up.";
    // After a timeout or a lost server the connection is not used again.
    if (code == LDAP_TIMEOUT || code == LDAP_SERVER_DOWN || code > 0xFF) {
        broken_ = message;
        unbind();
    }
    throw DirectoryError(message);
}

// Decodes the entries of one search response into `out`, up to `limit` entries.
void DirectoryConnection::collect(LDAPMessage* res, std::vector<DirectoryEntry>& out, size_t limit) {
    for (LDAPMessage* e = ldap_first_entry(ld_, res); e; e = ldap_next_entry(ld_, e)) {
        // Some servers (Samba among them) do not apply a client's size limit; keep it here.
        if (out.size() >= limit) {
            last_result_ = {LDAP_SIZELIMIT_EXCEEDED, {}};
            break;
        }
        PWCHAR dn = ldap_get_dnW(ld_, e);
        DirectoryEntry entry(utf8(dn));
        if (dn) ldap_memfreeW(dn);
        BerElement* ber = nullptr;
        for (PWCHAR name = ldap_first_attributeW(ld_, e, &ber); name; name = ldap_next_attributeW(ld_, e, ber)) {
            berval** vals = ldap_get_values_lenW(ld_, e, name);
            const std::string attribute = utf8(name);
            auto ranged = parse_ranged(attribute);
            auto kind = schema_ ? schema_->kind_of(ranged ? ranged->name : attribute) : AttributeSchema::Kind::Text;
            std::vector<Scalar> decoded;
            for (int i = 0; vals && vals[i]; ++i) decoded.push_back(decode(vals[i]->bv_val, vals[i]->bv_len, kind));
            if (vals) ldap_value_free_len(vals);
            entry.set(attribute, DirectoryValue::list(std::move(decoded)));
            ldap_memfreeW(name);
        }
        if (ber) ber_free(ber, 0);
        out.push_back(std::move(entry));
    }
}

// One search request, paged with the RFC 2696 control when `page_size` > 0.
// Answers the server's result code; client failures raise.
int DirectoryConnection::run_search(const std::string& base, int scope, const std::string& filter,
                                    const std::vector<std::string>& attributes, int size_limit, int page_size,
                                    std::vector<DirectoryEntry>& out, size_t limit) {
    std::wstring wbase = wide(base), wfilter = wide(filter);
    std::vector<std::wstring> names;
    for (const auto& a : attributes) names.push_back(wide(a));
    std::vector<PWCHAR> attrs;
    for (auto& n : names) attrs.push_back(n.data());
    attrs.push_back(nullptr);
    PWCHAR* attr_list = attributes.empty() ? nullptr : attrs.data();

    std::string cookie_bytes, previous_cookie;
    const auto timeout = std::chrono::seconds(options_.operation_timeout_seconds);
    while (true) {
        PLDAPControlW page = nullptr;
        berval cookie{static_cast<ULONG>(cookie_bytes.size()), cookie_bytes.data()};
        if (page_size > 0 && ldap_create_page_controlW(ld_, static_cast<ULONG>(page_size), &cookie, FALSE, &page) !=
                                 LDAP_SUCCESS)
            page = nullptr;
        PLDAPControlW server_controls[] = {page, nullptr};
        ULONG msgid = static_cast<ULONG>(-1);
        ULONG sent = ldap_search_extW(ld_, wbase.data(), static_cast<ULONG>(scope), wfilter.data(), attr_list, 0,
                                      page ? server_controls : nullptr, nullptr, 0, static_cast<ULONG>(size_limit),
                                      &msgid);
        if (page) ldap_control_freeW(page);
        Reply reply;
        ULONG rc = sent == LDAP_SUCCESS ? wait_for(ld_, msgid, timeout, reply) : sent;
        if (rc != LDAP_SUCCESS) {
            if (!client_failure(rc)) {
                last_result_ = {static_cast<int>(rc), {}};
                return static_cast<int>(rc);
            }
            // A failure on this side raises, as with libldap; a filter the
            // library cannot encode ("Bad search filter") leaves the connection usable.
            raise(static_cast<int>(rc));
        }
        last_result_ = {static_cast<int>(reply.code), reply.diagnostic};
        if (reply.code != LDAP_SUCCESS && reply.code != LDAP_SIZELIMIT_EXCEEDED) return static_cast<int>(reply.code);
        const size_t entries_before = out.size();
        collect(reply.message, out, limit);
        ++last_search_pages_;

        // The server's cookie asks for the next page; an empty one (or none) ends the search.
        cookie_bytes.clear();
        if (page_size > 0 && reply.controls) {
            ULONG estimate = 0;
            berval* next = nullptr;
            if (ldap_parse_page_controlW(ld_, reply.controls, &estimate, &next) == LDAP_SUCCESS && next) {
                if (next->bv_val) cookie_bytes.assign(next->bv_val, next->bv_len);
                ber_bvfree(next);
            }
        }
        if (cookie_bytes.empty() || out.size() >= limit || reply.code != LDAP_SUCCESS)
            return static_cast<int>(reply.code);
        // A server that asks for more without giving any, or never stops, would keep this loop going.
        if (out.size() == entries_before && cookie_bytes == previous_cookie)
            throw DirectoryError("The domain controller " + host_ + " kept asking for the next page without sending "
                                 "any entries; the search was stopped.");
        if (last_search_pages_ >= MAX_PAGES)
            throw DirectoryError("The domain controller " + host_ + " sent more than " + std::to_string(MAX_PAGES) +
                                 " pages for one search; the search was stopped.");
        previous_cookie = cookie_bytes;
    }
}

bool DirectoryConnection::finish_write(int msgid) {
    Reply reply;
    const ULONG rc =
        wait_for(ld_, static_cast<ULONG>(msgid), std::chrono::seconds(options_.operation_timeout_seconds), reply);
    if (rc != LDAP_SUCCESS) {
        if (!client_failure(rc) || rc == LDAP_PARAM_ERROR || rc == LDAP_ENCODING_ERROR) {
            last_result_ = {static_cast<int>(rc), {}};
            return false;
        }
        raise(static_cast<int>(rc));
    }
    last_result_ = {static_cast<int>(reply.code), reply.diagnostic};
    return reply.code == LDAP_SUCCESS;
}

// Each write is sent, then waited for within the operation timeout: finish_write takes the request's id.
bool DirectoryConnection::add(const std::string& dn, const std::vector<AddAttribute>& attributes) {
    ensure_open();
    ModArray mods;
    for (const auto& a : attributes) mods.add(LDAP_MOD_ADD, a.name, a.values);
    std::wstring wdn = wide(dn);
    ULONG msgid = static_cast<ULONG>(-1);
    ULONG rc = ldap_add_extW(ld_, wdn.data(), mods.finish(), nullptr, nullptr, &msgid);
    return finish_write(static_cast<int>(rc == LDAP_SUCCESS ? msgid : static_cast<ULONG>(-1)));
}

bool DirectoryConnection::modify(const std::string& dn, const std::vector<Modification>& changes) {
    ensure_open();
    ModArray mods;
    for (const auto& c : changes) {
        ULONG op = c.op == ModOp::Replace ? LDAP_MOD_REPLACE : c.op == ModOp::Add ? LDAP_MOD_ADD : LDAP_MOD_DELETE;
        mods.add(op, c.attribute, c.values);
    }
    std::wstring wdn = wide(dn);
    ULONG msgid = static_cast<ULONG>(-1);
    ULONG rc = ldap_modify_extW(ld_, wdn.data(), mods.finish(), nullptr, nullptr, &msgid);
    return finish_write(static_cast<int>(rc == LDAP_SUCCESS ? msgid : static_cast<ULONG>(-1)));
}

bool DirectoryConnection::modify_dn(const std::string& dn, const std::string& new_rdn,
                                    const std::string& new_superior) {
    ensure_open();
    std::wstring wdn = wide(dn), rdn = wide(new_rdn), superior = wide(new_superior);
    ULONG msgid = static_cast<ULONG>(-1);
    ULONG rc = ldap_rename_extW(ld_, wdn.data(), rdn.data(), superior.data(), 1, nullptr, nullptr, &msgid);
    return finish_write(static_cast<int>(rc == LDAP_SUCCESS ? msgid : static_cast<ULONG>(-1)));
}

bool DirectoryConnection::delete_entry(const std::string& dn) {
    ensure_open();
    std::wstring wdn = wide(dn);
    ULONG msgid = static_cast<ULONG>(-1);
    ULONG rc = ldap_delete_extW(ld_, wdn.data(), nullptr, nullptr, &msgid);
    return finish_write(static_cast<int>(rc == LDAP_SUCCESS ? msgid : static_cast<ULONG>(-1)));
}

void DirectoryConnection::write_pipelined(const std::vector<WriteRequest>& writes, const WriteResultHandler& on_result,
                                          size_t window) {
    ensure_open();
    struct Sent {
        size_t index;
        ULONG msgid;  // -1 when the request never left
        ULONG rc;     // the client's code when it never left
    };
    std::deque<Sent> in_flight;
    // Answers still owed when the run stops on an error are not wanted any more.
    struct AbandonOnError {
        LDAP*& ld;
        std::deque<Sent>& in_flight;
        ~AbandonOnError() {
            if (!ld) return;
            for (const Sent& s : in_flight)
                if (s.msgid != static_cast<ULONG>(-1)) ldap_abandon(ld, s.msgid);
        }
    } abandon{ld_, in_flight};
    size_t next = 0;
    bool sending = true;
    while (true) {
        while (sending && next < writes.size() && in_flight.size() < std::max<size_t>(window, 1)) {
            const WriteRequest& w = writes[next];
            std::wstring wdn = wide(w.dn);
            ULONG msgid = static_cast<ULONG>(-1);
            ULONG rc = LDAP_SUCCESS;
            if (w.kind == WriteRequest::Kind::Rename) {
                std::wstring rdn = wide(w.new_rdn), superior = wide(w.new_superior);
                rc = ldap_rename_extW(ld_, wdn.data(), rdn.data(), superior.data(), 1, nullptr, nullptr, &msgid);
            } else {
                rc = ldap_delete_extW(ld_, wdn.data(), nullptr, nullptr, &msgid);
            }
            in_flight.push_back({next, rc == LDAP_SUCCESS ? msgid : static_cast<ULONG>(-1), rc});
            ++next;
        }
        if (in_flight.empty()) return;
        const Sent sent = in_flight.front();
        in_flight.pop_front();
        // The same reading of each answer as a single write's.
        Reply reply;
        const ULONG rc = sent.msgid == static_cast<ULONG>(-1)
                             ? sent.rc
                             : wait_for(ld_, sent.msgid, std::chrono::seconds(options_.operation_timeout_seconds), reply);
        if (rc != LDAP_SUCCESS) {
            if (client_failure(rc) && rc != LDAP_PARAM_ERROR && rc != LDAP_ENCODING_ERROR) raise(static_cast<int>(rc));
            // A request the library could not send: its code with the client's text, as with libldap.
            last_result_ = {static_cast<int>(rc), client_failure(rc) ? client_text(rc) : std::string()};
        } else {
            last_result_ = {static_cast<int>(reply.code), reply.diagnostic};
        }
        if (!on_result(sent.index, last_result_)) sending = false;
    }
}

void DirectoryConnection::load_schema() {
    auto& cache = schema_cache();
    if (auto it = cache.find(server_key_); it != cache.end()) {
        schema_ = it->second;
        return;
    }
    std::string subschema = server_info_ ? server_info_->text("subschemaSubentry") : "";
    if (subschema.empty()) return;

    // The schema's attributeSchema objects, paged: one per attribute, small
    // answers (Wine's Wldap32 cannot read the single large attributeTypes
    // value list, and any server answers this the same). Read as raw text.
    const std::string schema_base = parent_dn(subschema);
    std::vector<DirectoryEntry> found;
    const int saved_pages = last_search_pages_;
    const LdapResult saved_result = last_result_;
    const int rc = run_search(schema_base, 1 /* one level */, "(objectClass=attributeSchema)",
                              {"lDAPDisplayName", "attributeSyntax"}, NO_LIMIT, 1000, found, SIZE_MAX);
    last_search_pages_ = saved_pages;
    last_result_ = saved_result;
    auto schema = std::make_shared<AttributeSchema>();
    if (rc == RESULT_SUCCESS)
        for (const auto& entry : found)
            if (const std::string name = entry.text("lDAPDisplayName"); !name.empty())
                schema->set(name, kind_of_ad_syntax(entry.text("attributeSyntax")));
    // Only a schema that was really read is kept; otherwise values stay raw text
    // and the next connection tries again.
    if (schema->empty()) return;
    schema_ = schema;
    cache[server_key_] = schema_;
}

}  // namespace tavimor
