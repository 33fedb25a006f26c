#include "directory/kerberos_login.h"

#include <krb5.h>
#include <profile.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "directory/bounded_socket.h"
#include "directory/connection_abort.h"
#include "directory/lazy_library.h"
#include "platform/crypto.h"

namespace tavimor::kerberos {

// MIT Kerberos, loaded when the first ticket is asked for.
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, krb5_build_principal);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, krb5_cc_close);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, krb5_cc_default);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, krb5_cc_destroy);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, krb5_cc_get_name);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, krb5_cc_get_principal);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, krb5_cc_get_type);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, krb5_cc_initialize);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, krb5_cc_new_unique);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, krb5_cc_resolve);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, krb5_cc_store_cred);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, krb5_copy_data);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, krb5_free_context);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, krb5_free_cred_contents);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, krb5_free_creds);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, krb5_free_error_message);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, krb5_free_principal);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, krb5_get_credentials);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, krb5_get_error_message);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, krb5_get_init_creds_opt_alloc);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, krb5_get_init_creds_opt_free);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, krb5_get_init_creds_opt_set_change_password_prompt);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, krb5_get_init_creds_opt_set_etype_list);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, krb5_get_init_creds_password);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, krb5_get_profile);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, krb5_init_context);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, krb5_init_context_profile);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, krb5_set_kdc_send_hook);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, krb5_sname_to_principal);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, profile_free_list);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, profile_get_values);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, profile_init_vtable);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, profile_iterator);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, profile_iterator_create);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, profile_iterator_free);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, profile_release);
TAVIMOR_LAZY_FUNCTION(TAVIMOR_KRB5_SONAME, profile_release_string);

namespace {

using Clock = std::chrono::steady_clock;

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// One ticket got from a password.
struct Login {
    std::string cache;  // "MEMORY:..."
    std::time_t ends = 0;
    std::set<std::string> hosts_without_principal;
};

struct Logins {
    std::mutex mutex;
    std::map<std::string, Login> by_principal;
};

Logins& logins() {
    static Logins instance;
    return instance;
}

void destroy_cache(const std::string& name) {
    krb5_context ctx = nullptr;
    if (krb5_init_context(&ctx) != 0) return;
    krb5_ccache cc = nullptr;
    if (krb5_cc_resolve(ctx, name.c_str(), &cc) == 0) krb5_cc_destroy(ctx, cc);
    krb5_free_context(ctx);
}

// The typed password on its way to the KDC thread: one copy, wiped when
// the thread is done with it or the opening gave up on it, whichever is last.
class Secret {
public:
    explicit Secret(const std::string& text) {
        text_.reserve(text.size() + 1);  // never reallocated, so no stray copy is left behind
        text_.assign(text);
    }
    ~Secret() { wipe(); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    const char* c_str() const { return text_.c_str(); }
    void wipe() { crypto::wipe(text_.data(), text_.capacity()); }

private:
    std::string text_;
};

// The encryption types asked for: AES only. RC4 keys are made from the
// password without salt and a sample of them is cracked offline quickly;
// DES is broken.
const krb5_enctype AES_ONLY[] = {
#ifdef ENCTYPE_AES256_CTS_HMAC_SHA384_192
    ENCTYPE_AES256_CTS_HMAC_SHA384_192,
#endif
#ifdef ENCTYPE_AES128_CTS_HMAC_SHA256_128
    ENCTYPE_AES128_CTS_HMAC_SHA256_128,
#endif
    ENCTYPE_AES256_CTS_HMAC_SHA1_96,    ENCTYPE_AES128_CTS_HMAC_SHA1_96, ENCTYPE_NULL,
};
constexpr int AES_ONLY_COUNT = sizeof AES_ONLY / sizeof AES_ONLY[0] - 1;
// The same for the configuration (the names krb5.conf uses; krb5 skips those it lacks).
constexpr const char* AES_NAMES =
    "aes256-cts-hmac-sha384-192 aes128-cts-hmac-sha256-128 aes256-cts-hmac-sha1-96 aes128-cts-hmac-sha1-96";

// Where the requests of one exchange go: the realm, and the domain
// controller typed, when the system's configuration names no KDC for it.
struct Route {
    std::string realm;
    std::string dc_host;
    Clock::time_point deadline;
};

// The most a KDC reply may hold; real ones are a few kilobytes.
constexpr size_t MAX_KDC_REPLY = 1 << 20;

// One request over TCP to port 88 of the domain controller typed (RFC 4120
// 7.2.2: a four-byte length, then the message). Gives the reply, or nothing
// at the deadline, when the program quits or for an answer that is no reply.
std::optional<std::string> ask_typed_dc(const Route& route, const krb5_data& message) {
    const auto endpoint = bounded::split_host(route.dc_host, 88);
    if (!endpoint) return std::nullopt;
    bounded::Addresses addresses;
    if (bounded::resolve(*endpoint, route.deadline, addresses) != bounded::Resolution::Found) return std::nullopt;
    bounded::Socket socket;
    if (!socket.connect_to(addresses, route.deadline)) return std::nullopt;
    std::string request(4, '\0');
    const auto size = static_cast<uint32_t>(message.length);
    for (int i = 0; i < 4; ++i) request[static_cast<size_t>(i)] = static_cast<char>((size >> (24 - 8 * i)) & 0xff);
    request.append(message.data, message.length);
    if (!bounded::send_all(socket.fd(), request, route.deadline)) return std::nullopt;
    std::string in;
    while (in.size() < 4)
        if (!bounded::receive_some(socket.fd(), in, route.deadline)) return std::nullopt;
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(in[static_cast<size_t>(i)]);
    if (length == 0 || length > MAX_KDC_REPLY) return std::nullopt;
    while (in.size() < 4 + static_cast<size_t>(length))
        if (!bounded::receive_some(socket.fd(), in, route.deadline)) return std::nullopt;
    return in.substr(4, length);
}

// krb5's pre-send hook: the requests for the realm go to the domain
// controller typed instead of any KDC that krb5 would find through DNS.
// Requests for other realms (referrals on the way to a service ticket carry
// no password material) are left to krb5.
krb5_error_code KRB5_CALLCONV send_to_typed_dc(krb5_context ctx, void* data, const krb5_data* realm,
                                               const krb5_data* message, krb5_data**, krb5_data** reply_out) {
    const auto* route = static_cast<const Route*>(data);
    if (std::string(realm->data, realm->length) != route->realm) return 0;
    const auto reply = ask_typed_dc(*route, *message);
    if (!reply) return KRB5_KDC_UNREACH;
    krb5_data answer{};
    answer.length = static_cast<unsigned int>(reply->size());
    answer.data = const_cast<char*>(reply->data());
    return krb5_copy_data(ctx, &answer, reply_out);
}

// Whether the system's Kerberos configuration names KDCs for `realm`.
bool configured_kdcs(krb5_context ctx, const std::string& realm) {
    profile_t profile = nullptr;
    if (krb5_get_profile(ctx, &profile) != 0) return false;
    const char* names[] = {"realms", realm.c_str(), "kdc", nullptr};
    char** values = nullptr;
    const bool found = profile_get_values(profile, names, &values) == 0 && values && values[0];
    if (values) profile_free_list(values);
    profile_release(profile);
    return found;
}

// The system's Kerberos configuration, except for two things. It asks for
// AES only, ticket requests and service ticket requests alike. And unless
// the system names KDCs for the realm, it names the domain controller typed
// as the realm's KDC: krb5 looks for a KDC before it hands a request to the
// send hook, and would otherwise look in DNS; the hook then sends every
// request of the realm to that same domain controller.
struct RoutedProfile {
    std::shared_ptr<std::remove_pointer_t<profile_t>> system;
    std::string realm;
    std::string kdc;  // empty: the system's own KDCs

    static char** list_of(const std::string& value) {
        auto** list = static_cast<char**>(std::calloc(2, sizeof(char*)));
        if (list && !(list[0] = strdup(value.c_str()))) {
            std::free(list);
            list = nullptr;
        }
        return list;
    }
    static long get_values(void* data, const char* const* names, char*** values) {
        const auto* routed = static_cast<const RoutedProfile*>(data);
        const auto name = [&](int i) { return names[i] ? std::string_view(names[i]) : std::string_view(); };
        const std::string* answer = nullptr;
        static const std::string aes = AES_NAMES;
        if (name(0) == "libdefaults" && !names[2] &&
            (name(1) == "default_tgs_enctypes" || name(1) == "default_tkt_enctypes" || name(1) == "permitted_enctypes"))
            answer = &aes;
        if (!routed->kdc.empty() && name(0) == "realms" && names[1] && routed->realm == names[1] && name(2) == "kdc" &&
            !names[3])
            answer = &routed->kdc;
        if (!answer) return profile_get_values(routed->system.get(), names, values);
        *values = list_of(*answer);
        return *values ? 0 : ENOMEM;
    }
    static void free_values(void*, char** values) { profile_free_list(values); }
    static void cleanup(void* data) { delete static_cast<RoutedProfile*>(data); }
    static long copy(void* data, void** copied) {
        *copied = new RoutedProfile(*static_cast<const RoutedProfile*>(data));
        return 0;
    }
    static long iterator_create(void* data, const char* const* names, int flags, void** iterator) {
        return profile_iterator_create(static_cast<RoutedProfile*>(data)->system.get(), names, flags, iterator);
    }
    static long iterator(void*, void* iterator, char** name, char** value) {
        return profile_iterator(&iterator, name, value);
    }
    static void iterator_free(void*, void* iterator) { profile_iterator_free(&iterator); }
    static void free_string(void*, char* text) { profile_release_string(text); }
};

// A krb5 context that asks for AES only and, unless the system's
// configuration names KDCs for the route's realm, sends the realm's
// requests to the domain controller typed.
krb5_error_code route_context(Route& route, krb5_context* out) {
    *out = nullptr;
    krb5_context system_ctx = nullptr;
    krb5_error_code code = krb5_init_context(&system_ctx);
    if (code != 0) return code;
    const bool own_kdc = !route.dc_host.empty() && !configured_kdcs(system_ctx, route.realm);
    profile_t system = nullptr;
    code = krb5_get_profile(system_ctx, &system);
    krb5_free_context(system_ctx);
    if (code != 0) return code;
    const bool v6 = route.dc_host.find(':') != std::string::npos;
    auto* routed = new RoutedProfile{{system, [](profile_t p) { profile_release(p); }},
                                     route.realm,
                                     own_kdc ? (v6 ? "[" + route.dc_host + "]" : route.dc_host) : std::string()};
    static profile_vtable vtable = [] {
        profile_vtable v{};
        v.minor_ver = 1;
        v.get_values = RoutedProfile::get_values;
        v.free_values = RoutedProfile::free_values;
        v.cleanup = RoutedProfile::cleanup;
        v.copy = RoutedProfile::copy;
        v.iterator_create = RoutedProfile::iterator_create;
        v.iterator = RoutedProfile::iterator;
        v.iterator_free = RoutedProfile::iterator_free;
        v.free_string = RoutedProfile::free_string;
        return v;
    }();
    profile_t profile = nullptr;
    code = profile_init_vtable(&vtable, routed, &profile);
    if (code != 0) {
        delete routed;
        return code;
    }
    krb5_context ctx = nullptr;
    code = krb5_init_context_profile(profile, 0, &ctx);
    profile_release(profile);
    if (code != 0) return code;
    if (own_kdc) krb5_set_kdc_send_hook(ctx, send_to_typed_dc, &route);
    *out = ctx;
    return 0;
}

std::string library_text(krb5_context ctx, krb5_error_code code) {
    if (!ctx) return "the Kerberos library could not be started";
    const char* message = krb5_get_error_message(ctx, code);
    std::string text = message ? message : "";
    krb5_free_error_message(ctx, message);
    return text;
}

// What one exchange hands back to the opening that waits for it.
struct Answer {
    krb5_error_code code = 0;
    std::string library_text;
    std::string cache;  // a new ticket cache, when the exchange made one
    std::time_t ends = 0;
};

// Runs `exchange` on a thread of its own and waits for it until the
// deadline or the program quitting, which raise (with `late` as the reason
// at the deadline); a late answer's cache is destroyed.
Answer run_abandonable(std::function<Answer()> exchange, Clock::time_point deadline, const std::string& late) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done_signal;
        bool done = false;
        bool abandoned = false;
        Answer answer;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, exchange = std::move(exchange)] {
        Answer answer = exchange();
        std::lock_guard lock(shared->mutex);
        if (shared->abandoned) {
            if (!answer.cache.empty()) destroy_cache(answer.cache);
            return;
        }
        shared->answer = std::move(answer);
        shared->done = true;
        shared->done_signal.notify_all();
    }).detach();
    connection_abort::Waiter quit([shared] {
        std::lock_guard lock(shared->mutex);
        shared->done_signal.notify_all();
    });
    std::unique_lock wait(shared->mutex);
    shared->done_signal.wait_until(wait, deadline, [&] { return shared->done || connection_abort::aborted(); });
    if (!shared->done) {
        shared->abandoned = true;
        throw KerberosError(connection_abort::aborted() ? "the program is closing." : late, true);
    }
    return std::move(shared->answer);
}

const std::string WRONG_PASSWORD = "the user name or password is incorrect.";
const std::string CLOCK_SKEW =
    "this computer's clock differs from the domain controller's by more than five minutes. Correct the clock and "
    "try again.";

std::string no_kdc(const std::string& realm) {
    return "no Kerberos server (KDC) could be reached for the realm " + realm + ".";
}

std::string unknown_service(const std::string& host) {
    return "the domain does not know the domain controller's LDAP service principal (ldap/" + host +
           "). Type the domain controller's full DNS name, as registered in the domain.";
}

// The reason of a failed request of a ticket-granting ticket.
KerberosError as_failure(const Answer& answer, const std::string& realm) {
    switch (answer.code) {
    case KRB5KDC_ERR_PREAUTH_FAILED:
    case KRB5KRB_AP_ERR_BAD_INTEGRITY:
    case KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN: return {WRONG_PASSWORD, false};
    case KRB5KDC_ERR_CLIENT_REVOKED: return {"the account is locked out or disabled.", false};
    case KRB5KDC_ERR_NAME_EXP: return {"the account is disabled or has expired.", false};
    case KRB5KDC_ERR_KEY_EXP:
        return {
            "the password has expired. Change it (for example with Ctrl+Alt+Del on a domain computer) and try "
            "again.",
            false};
    case KRB5KRB_AP_ERR_SKEW: return {CLOCK_SKEW, false};
    case KRB5KDC_ERR_ETYPE_NOSUPP:
        return {"the Kerberos server (KDC) of the realm " + realm +
                    " offers no AES encryption for this account, and this program does not use the older RC4 or "
                    "DES. Ask the domain's administrators to enable AES for the account.",
                true};
    case KRB5_KDC_UNREACH:
    case KRB5_REALM_UNKNOWN:
    case KRB5_REALM_CANT_RESOLVE:
    case KRB5_CONFIG_BADFORMAT: return {no_kdc(realm), true};
    default: return {answer.library_text, false};
    }
}

// The reason of a failed request of the LDAP service ticket.
KerberosError service_failure(const Answer& answer, const std::string& host) {
    switch (answer.code) {
    case KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN: return {unknown_service(host), true};
    case KRB5KRB_AP_ERR_SKEW: return {CLOCK_SKEW, false};
    case KRB5_KDC_UNREACH:
    case KRB5_REALM_UNKNOWN:
    case KRB5_REALM_CANT_RESOLVE:
        return {"no Kerberos server (KDC) could be reached for the domain controller " + host + ".", true};
    default: return {answer.library_text, false};
    }
}

}  // namespace

std::optional<std::string> realm_of(const std::string& admin, const std::string& fallback) {
    if (admin.find('\\') == std::string::npos)
        if (const size_t at = admin.rfind('@'); at != std::string::npos && at + 1 < admin.size())
            return upper(admin.substr(at + 1));
    if (!fallback.empty()) return upper(fallback);
    return std::nullopt;
}

std::string account_of(const std::string& admin) {
    if (const size_t slash = admin.find('\\'); slash != std::string::npos) return admin.substr(slash + 1);
    if (const size_t at = admin.rfind('@'); at != std::string::npos) return admin.substr(0, at);
    return admin;
}

std::string ticket_cache(const std::string& account, const std::string& realm, const std::string& password,
                         const KdcRoute& kdc) {
    const std::string principal = account + "@" + realm;
    auto& all = logins();
    {
        std::lock_guard lock(all.mutex);
        auto it = all.by_principal.find(principal);
        // A ticket with less than five minutes left is renewed from the password.
        if (it != all.by_principal.end() && std::time(nullptr) + 300 < it->second.ends) return it->second.cache;
    }
    auto secret = std::make_shared<Secret>(password);
    auto exchange = [secret, account, route = Route{realm, kdc.dc_host, kdc.deadline}]() mutable {
        Answer answer;
        krb5_context ctx = nullptr;
        krb5_principal client = nullptr;
        krb5_ccache cc = nullptr;
        krb5_creds creds{};
        bool have_creds = false;
        krb5_get_init_creds_opt* opt = nullptr;
        krb5_error_code code = route_context(route, &ctx);
        if (code == 0)
            code = krb5_build_principal(ctx, &client, static_cast<unsigned>(route.realm.size()), route.realm.c_str(),
                                        account.c_str(), static_cast<char*>(nullptr));
        if (code == 0) code = krb5_get_init_creds_opt_alloc(ctx, &opt);
        if (code == 0) {
            // An expired password is reported, never changed here (there is no prompt).
            krb5_get_init_creds_opt_set_change_password_prompt(opt, 0);
            krb5_get_init_creds_opt_set_etype_list(opt, const_cast<krb5_enctype*>(AES_ONLY), AES_ONLY_COUNT);
            code =
                krb5_get_init_creds_password(ctx, &creds, client, secret->c_str(), nullptr, nullptr, 0, nullptr, opt);
            have_creds = code == 0;
        }
        secret->wipe();
        if (code == 0) code = krb5_cc_new_unique(ctx, "MEMORY", nullptr, &cc);
        if (code == 0) code = krb5_cc_initialize(ctx, cc, client);
        if (code == 0) code = krb5_cc_store_cred(ctx, cc, &creds);
        if (code == 0) {
            const char* type = krb5_cc_get_type(ctx, cc);
            const char* cache_name = krb5_cc_get_name(ctx, cc);
            answer.cache = std::string(type ? type : "MEMORY") + ":" + (cache_name ? cache_name : "");
            answer.ends = static_cast<std::time_t>(creds.times.endtime);
        } else {
            answer.library_text = library_text(ctx, code);
            if (cc) {
                krb5_cc_destroy(ctx, cc);
                cc = nullptr;
            }
        }
        answer.code = code;
        if (ctx) {
            if (have_creds) krb5_free_cred_contents(ctx, &creds);
            if (opt) krb5_get_init_creds_opt_free(ctx, opt);
            if (client) krb5_free_principal(ctx, client);
            if (cc) krb5_cc_close(ctx, cc);
            krb5_free_context(ctx);
        }
        return answer;
    };
    const Answer answer = run_abandonable(std::move(exchange), kdc.deadline,
                                          "no answer from a Kerberos server (KDC) of the realm " + realm + " in time.");
    if (answer.code != 0) throw as_failure(answer, realm);

    std::lock_guard lock(all.mutex);
    Login& login = all.by_principal[principal];
    if (!login.cache.empty() && login.cache != answer.cache) destroy_cache(login.cache);
    login = Login{answer.cache, answer.ends, {}};
    return answer.cache;
}

void fetch_service_ticket(const std::string& cache, const std::string& host, const KdcRoute& kdc) {
    auto exchange = [cache, host, route = Route{{}, kdc.dc_host, kdc.deadline}]() mutable {
        Answer answer;
        krb5_context ctx = nullptr;
        krb5_ccache cc = nullptr;
        krb5_principal client = nullptr, server = nullptr;
        krb5_creds* got = nullptr;
        // The service lives in the realm of the ticket's client: that realm's requests take the route.
        krb5_error_code code = krb5_init_context(&ctx);
        if (code == 0) code = cache.empty() ? krb5_cc_default(ctx, &cc) : krb5_cc_resolve(ctx, cache.c_str(), &cc);
        if (code == 0) code = krb5_cc_get_principal(ctx, cc, &client);
        if (code == 0) route.realm.assign(client->realm.data, client->realm.length);
        if (ctx) {
            if (client) krb5_free_principal(ctx, std::exchange(client, nullptr));
            if (cc) krb5_cc_close(ctx, std::exchange(cc, nullptr));
            if (code != 0) answer.library_text = library_text(ctx, code);
            krb5_free_context(std::exchange(ctx, nullptr));
        }
        if (code != 0) {
            answer.code = code;
            return answer;
        }
        code = route_context(route, &ctx);
        if (code == 0) code = cache.empty() ? krb5_cc_default(ctx, &cc) : krb5_cc_resolve(ctx, cache.c_str(), &cc);
        if (code == 0) code = krb5_cc_get_principal(ctx, cc, &client);
        // The principal the GSSAPI bind will ask for: ldap/<the name as typed>.
        if (code == 0) code = krb5_sname_to_principal(ctx, host.c_str(), "ldap", KRB5_NT_SRV_HST, &server);
        if (code == 0) {
            krb5_creds wanted{};
            wanted.client = client;
            wanted.server = server;
            code = krb5_get_credentials(ctx, 0, cc, &wanted, &got);
        }
        answer.code = code;
        if (code != 0) answer.library_text = library_text(ctx, code);
        if (ctx) {
            if (got) krb5_free_creds(ctx, got);
            if (server) krb5_free_principal(ctx, server);
            if (client) krb5_free_principal(ctx, client);
            if (cc) krb5_cc_close(ctx, cc);
            krb5_free_context(ctx);
        }
        return answer;
    };
    const Answer answer =
        run_abandonable(std::move(exchange), kdc.deadline,
                        "no answer from a Kerberos server (KDC) for the domain controller " + host + " in time.");
    if (answer.code != 0) throw service_failure(answer, host);
}

bool known_without_principal(const std::string& cache, const std::string& host) {
    auto& all = logins();
    std::lock_guard lock(all.mutex);
    for (const auto& [principal, login] : all.by_principal)
        if (login.cache == cache) return login.hosts_without_principal.count(lower(host)) > 0;
    return false;
}

void note_without_principal(const std::string& cache, const std::string& host) {
    auto& all = logins();
    std::lock_guard lock(all.mutex);
    for (auto& [principal, login] : all.by_principal)
        if (login.cache == cache) login.hosts_without_principal.insert(lower(host));
}

void forget_all() {
    auto& all = logins();
    std::lock_guard lock(all.mutex);
    for (const auto& [principal, login] : all.by_principal) destroy_cache(login.cache);
    all.by_principal.clear();
}

KerberosError bind_failure(const std::string& client_text, const std::string& host) {
    const std::string text = lower(client_text);
    if (text.find("server not found in kerberos database") != std::string::npos ||
        text.find("server principal") != std::string::npos)
        return {unknown_service(host), true};
    if (text.find("clock skew") != std::string::npos) return {CLOCK_SKEW, false};
    // Without the GSSAPI module of the SASL library there is no Kerberos bind to be had.
    if (text.find("no worthy mechs") != std::string::npos || text.find("no mechanism available") != std::string::npos)
        return {"the Kerberos module of the SASL library (libsasl2-modules-gssapi-mit) is not installed.", true};
    if (text.find("cannot find kdc") != std::string::npos || text.find("cannot contact any kdc") != std::string::npos)
        return {"no Kerberos server (KDC) could be reached for the domain controller " + host + ".", true};
    return {client_text, false};
}

}  // namespace tavimor::kerberos
