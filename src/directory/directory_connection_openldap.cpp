#include "directory/directory_connection.h"
#include "directory/directory_connection_shared.h"

#include <ldap.h>
#include <ldap_schema.h>
#include <sasl/sasl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <unordered_map>

namespace tavimor {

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

// Certificate chain and host name are always verified, whatever the
// environment's defaults say; the trusted roots are libldap's own settings
// (ldap.conf, LDAPTLS_CACERT). A new handle takes the process-wide TLS
// context, which is built once with verification demanded.
void demand_verified_tls() {
    static const bool done = [] {
        // libldap writes on sockets that a failed TLS handshake or a lost
        // server has closed; that must end in an error, never in SIGPIPE
        // ending the program.
        std::signal(SIGPIPE, SIG_IGN);
        int demand = LDAP_OPT_X_TLS_DEMAND;
        ldap_set_option(nullptr, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
        int is_server = 0;
        ldap_set_option(nullptr, LDAP_OPT_X_TLS_NEWCTX, &is_server);
        return true;
    }();
    (void)done;
}

std::string make_url(const std::string& host, Security security) {
    // An IPv6 literal needs brackets inside a URL.
    std::string h = host;
    if (std::count(h.begin(), h.end(), ':') > 1 && h.front() != '[') h = "[" + h + "]";
    return security == Security::Ldaps ? "ldaps://" + h + ":636" : "ldap://" + h;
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

// GSSAPI needs no answers from the operator: the ticket is the credential.
int sasl_defaults(LDAP*, unsigned, void*, void* prompts) {
    for (auto* p = static_cast<sasl_interact_t*>(prompts); p && p->id != SASL_CB_LIST_END; ++p) {
        p->result = p->defresult ? p->defresult : "";
        p->len = static_cast<unsigned>(std::strlen(static_cast<const char*>(p->result)));
    }
    return LDAP_SUCCESS;
}

// The Kerberos failures an operator can act on, in words.
std::string kerberos_message(const std::string& client_text) {
    const std::string text = lower(client_text);
    std::string why;
    if (text.find("no kerberos credentials") != std::string::npos || text.find("no credentials cache") != std::string::npos ||
        text.find("credentials cache file") != std::string::npos || text.find("no credentials were supplied") != std::string::npos)
        why = "There is no Kerberos ticket. Sign in to the domain (or run kinit) and try again.";
    else if (text.find("expired") != std::string::npos)
        why = "The Kerberos ticket has expired. Renew it (sign in again or run kinit) and try again.";
    else if (text.find("server not found in kerberos database") != std::string::npos)
        why = "The domain does not know the domain controller's LDAP service principal (ldap/<name as typed>). "
              "Type the domain controller's full name, as registered in the domain.";
    std::string message = "Kerberos sign-in failed: " + client_text;
    if (!why.empty()) message += "\n\n" + why;
    return message;
}

}  // namespace

std::unique_ptr<DirectoryConnection> DirectoryConnection::open(const std::string& host, Security security,
                                                                const std::string& user,
                                                                const std::string& password,
                                                                const ConnectOptions& options) {
    if (host.find_first_of(" \t\r\n/") != std::string::npos)
        throw DirectoryError("Invalid DC address: " + host);
    LDAP* ld = nullptr;
    // With a Kerberos ticket every connection is the signed and sealed one on
    // port 389, the LDAPS operations' included: the domain controller refuses
    // a Kerberos security layer inside TLS and a Kerberos bind without one.
    const std::string url = make_url(host, options.use_kerberos ? Security::Plain : security);
    int rc = ldap_initialize(&ld, url.c_str());
    if (rc != LDAP_SUCCESS || !ld) throw DirectoryError(ldap_err2string(rc));
    auto fail = [&](const std::string& message) {
        ldap_unbind_ext_s(ld, nullptr, nullptr);
        throw DirectoryError(message);
    };

    int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    demand_verified_tls();
    int demand = LDAP_OPT_X_TLS_DEMAND;
    ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);

    // One deadline for the whole opening; each step may wait for what is left of it.
    const auto deadline = Clock::now() + std::chrono::seconds(options.connect_timeout_seconds);
    auto left = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()); };
    auto timed_out = [&](int code) { return code == LDAP_TIMEOUT || (code == LDAP_SERVER_DOWN && left().count() <= 0); };
    const std::string timeout_text = "No answer from the domain controller " + host + " within " +
                                     seconds_text(options.connect_timeout_seconds) + " while connecting.";
    set_timeout(ld, LDAP_OPT_NETWORK_TIMEOUT, left());
    set_timeout(ld, LDAP_OPT_TIMEOUT, left());

    const bool start_tls = security == Security::Plain && !options.use_kerberos && !options.allow_unencrypted;
    if (start_tls) {
        rc = ldap_start_tls_s(ld, nullptr, nullptr);
        if (timed_out(rc)) fail(timeout_text);
        if (rc != LDAP_SUCCESS)
            fail("Could not encrypt the connection to " + host + " with StartTLS: " + error_message(ld, rc) +
                 "\n\nThe password is only sent over an encrypted connection. The domain controller needs a "
                 "certificate that this computer trusts: install one on the domain controller (or add its "
                 "issuing CA to this computer's trusted certificates), or sign in with your Kerberos ticket "
                 "instead.");
    }

    set_timeout(ld, LDAP_OPT_TIMEOUT, left());
    if (options.use_kerberos) {
        // Signed and sealed: at least 56 bits of Kerberos encryption.
        ldap_set_option(ld, LDAP_OPT_X_SASL_SECPROPS, "minssf=56");
        ldap_set_option(ld, LDAP_OPT_X_SASL_NOCANON, LDAP_OPT_ON);
        rc = ldap_sasl_interactive_bind_s(ld, nullptr, "GSSAPI", nullptr, nullptr, LDAP_SASL_QUIET, sasl_defaults,
                                          nullptr);
        if (timed_out(rc)) fail(timeout_text);
        if (rc != LDAP_SUCCESS) fail(kerberos_message(error_message(ld, rc)));
    } else {
        berval cred{static_cast<ber_len_t>(password.size()), const_cast<char*>(password.data())};
        rc = ldap_sasl_bind_s(ld, user.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
        if (timed_out(rc)) fail(timeout_text);
        if (rc != LDAP_SUCCESS) fail(error_message(ld, rc));
    }
    std::unique_ptr<DirectoryConnection> conn(new DirectoryConnection(ld, host, lower(host), options));
    set_timeout(ld, LDAP_OPT_TIMEOUT, left());
    try {
        conn->read_root_dse();
        conn->load_schema();
    } catch (const DirectoryError&) {
        if (left().count() <= 0) throw DirectoryError(timeout_text);
        throw;
    }
    set_timeout(ld, LDAP_OPT_TIMEOUT, std::chrono::seconds(options.operation_timeout_seconds));
    return conn;
}

void DirectoryConnection::unbind() {
    if (ld_) ldap_unbind_ext_s(ld_, nullptr, nullptr);
    ld_ = nullptr;
}

void DirectoryConnection::raise(int rc) {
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
                                    std::vector<DirectoryEntry>& out, size_t limit) {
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

        // The server's cookie asks for the next page; an empty one (or none) ends the search.
        cookie_bytes.clear();
        Controls returned;
        int code = 0;
        if (page_size > 0 && res && ldap_parse_result(ld_, res, &code, nullptr, nullptr, nullptr, &returned.list, 0) ==
                                        LDAP_SUCCESS) {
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
        if (cookie_bytes.empty() || out.size() >= limit || rc != LDAP_SUCCESS) return rc;
        // A server that asks for more without giving any, or never stops, would
        // keep this loop going. (Samba hands back the same cookie on every
        // page, so a repeated cookie alone is no fault.)
        if (out.size() == entries_before && cookie_bytes == previous_cookie)
            throw DirectoryError("The domain controller " + host_ + " kept asking for the next page without sending "
                                 "any entries; the search was stopped.");
        if (last_search_pages_ >= MAX_PAGES)
            throw DirectoryError("The domain controller " + host_ + " sent more than " + std::to_string(MAX_PAGES) +
                                 " pages for one search; the search was stopped.");
        previous_cookie = cookie_bytes;
        cookie = berval{static_cast<ber_len_t>(cookie_bytes.size()), cookie_bytes.data()};
    }
}

bool DirectoryConnection::finish_write(int rc) {
    if (rc < 0) raise(rc);
    last_result_ = {rc, diagnostic_of(ld_)};
    return rc == LDAP_SUCCESS;
}

bool DirectoryConnection::add(const std::string& dn, const std::vector<AddAttribute>& attributes) {
    ensure_open();
    ModArray mods;
    for (const auto& a : attributes) mods.add(LDAP_MOD_ADD, a.name, a.values);
    return finish_write(ldap_add_ext_s(ld_, dn.c_str(), mods.finish(), nullptr, nullptr));
}

bool DirectoryConnection::modify(const std::string& dn, const std::vector<Modification>& changes) {
    ensure_open();
    ModArray mods;
    for (const auto& c : changes) {
        int op = c.op == ModOp::Replace ? LDAP_MOD_REPLACE : c.op == ModOp::Add ? LDAP_MOD_ADD : LDAP_MOD_DELETE;
        mods.add(op, c.attribute, c.values);
    }
    return finish_write(ldap_modify_ext_s(ld_, dn.c_str(), mods.finish(), nullptr, nullptr));
}

bool DirectoryConnection::modify_dn(const std::string& dn, const std::string& new_rdn,
                                    const std::string& new_superior) {
    ensure_open();
    return finish_write(
        ldap_rename_s(ld_, dn.c_str(), new_rdn.c_str(), new_superior.c_str(), 1, nullptr, nullptr));
}

bool DirectoryConnection::delete_entry(const std::string& dn) {
    ensure_open();
    return finish_write(ldap_delete_ext_s(ld_, dn.c_str(), nullptr, nullptr));
}

void DirectoryConnection::write_pipelined(const std::vector<WriteRequest>& writes, const WriteResultHandler& on_result,
                                          size_t window) {
    ensure_open();
    struct Sent {
        size_t index;
        int msgid;     // -1 when the request never left
        int rc;        // the client's code when it never left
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
    size_t next = 0;
    bool sending = true;
    while (true) {
        while (sending && next < writes.size() && in_flight.size() < std::max<size_t>(window, 1)) {
            const WriteRequest& w = writes[next];
            int msgid = -1;
            const int rc = w.kind == WriteRequest::Kind::Rename
                               ? ldap_rename(ld_, w.dn.c_str(), w.new_rdn.c_str(), w.new_superior.c_str(), 1,
                                             nullptr, nullptr, &msgid)
                               : ldap_delete_ext(ld_, w.dn.c_str(), nullptr, nullptr, &msgid);
            if (rc == LDAP_SERVER_DOWN || rc == LDAP_TIMEOUT) raise(rc);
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
            timeval tv{options_.operation_timeout_seconds, 0};
            LDAPMessage* res = nullptr;
            const int got = ldap_result(ld_, sent.msgid, LDAP_MSG_ALL, &tv, &res);
            if (got <= 0) {
                if (res) ldap_msgfree(res);
                int code = LDAP_TIMEOUT;
                if (got < 0) ldap_get_option(ld_, LDAP_OPT_RESULT_CODE, &code);
                raise(code < 0 ? code : LDAP_SERVER_DOWN);
            }
            int code = 0;
            char* diagnostic = nullptr;
            const int parsed = ldap_parse_result(ld_, res, &code, nullptr, &diagnostic, nullptr, nullptr, 1);
            if (parsed != LDAP_SUCCESS) raise(parsed < 0 ? parsed : LDAP_DECODING_ERROR);
            last_result_ = {code, trim_right(diagnostic ? diagnostic : "")};
            if (diagnostic) ldap_memfree(diagnostic);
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

    LDAPMessage* res = nullptr;
    char attr[] = "attributeTypes";
    char* attrs[] = {attr, nullptr};
    int rc = ldap_search_ext_s(ld_, subschema.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", attrs, 0, nullptr,
                               nullptr, nullptr, LDAP_NO_LIMIT, &res);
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
    cache[server_key_] = schema_;
}

}  // namespace tavimor
