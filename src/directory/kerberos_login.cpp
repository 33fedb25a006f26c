#include "directory/kerberos_login.h"

#include <krb5.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tavimor::kerberos {

namespace {

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

const std::string FAILED = "Kerberos sign-in failed: ";

// A salted digest of the password a ticket was got with, so that a ticket is
// only reused for the same password and the password itself is not kept.
class PasswordDigest {
public:
    PasswordDigest() { RAND_bytes(salt_, sizeof salt_); }
    std::vector<unsigned char> of(const std::string& password) const {
        std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
        unsigned int size = 0;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        EVP_DigestUpdate(ctx, salt_, sizeof salt_);
        EVP_DigestUpdate(ctx, password.data(), password.size());
        EVP_DigestFinal_ex(ctx, digest.data(), &size);
        EVP_MD_CTX_free(ctx);
        digest.resize(size);
        return digest;
    }

private:
    unsigned char salt_[16] = {};
};

// One ticket got from a password.
struct Login {
    std::string cache;  // "MEMORY:..."
    std::vector<unsigned char> password_digest;
    std::time_t ends = 0;
    std::set<std::string> hosts_without_principal;
};

struct Logins {
    std::mutex mutex;
    PasswordDigest digest;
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

// The text for a failed request of a ticket-granting ticket.
KerberosError as_failure(krb5_error_code code, const std::string& library_text, const std::string& realm) {
    switch (code) {
    case KRB5KDC_ERR_PREAUTH_FAILED:
    case KRB5KRB_AP_ERR_BAD_INTEGRITY:
    case KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN: return {FAILED + "the user name or password is incorrect.", false};
    case KRB5KDC_ERR_CLIENT_REVOKED: return {FAILED + "the account is locked out or disabled.", false};
    case KRB5KDC_ERR_NAME_EXP: return {FAILED + "the account is disabled or has expired.", false};
    case KRB5KDC_ERR_KEY_EXP:
        return {FAILED +
                    "the password has expired. Change it (for example with Ctrl+Alt+Del on a domain "
                    "computer) and try again.",
                false};
    case KRB5KRB_AP_ERR_SKEW:
        return {FAILED +
                    "this computer's clock differs from the domain controller's by more than five "
                    "minutes. Correct the clock and try again.",
                false};
    case KRB5_KDC_UNREACH:
    case KRB5_REALM_UNKNOWN:
    case KRB5_REALM_CANT_RESOLVE:
    case KRB5_CONFIG_BADFORMAT:
        return {FAILED + "no Kerberos server (KDC) could be reached for the realm " + realm + ".", true};
    default: return {FAILED + library_text, false};
    }
}

// What the KDC exchange hands back to the thread that waits for it.
struct Exchange {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    bool abandoned = false;
    std::string cache;
    std::time_t ends = 0;
    krb5_error_code code = 0;
    std::string library_text;
};

// Gets a ticket-granting ticket into a new MEMORY: cache. Runs on a thread of
// its own so that the opening can give up at its deadline whatever the KDC
// does; a late result is thrown away.
void request_ticket(const std::shared_ptr<Exchange>& exchange, std::string account, std::string realm,
                    std::string password) {
    krb5_context ctx = nullptr;
    krb5_principal client = nullptr;
    krb5_ccache cc = nullptr;
    krb5_creds creds{};
    bool have_creds = false;
    krb5_get_init_creds_opt* opt = nullptr;
    krb5_error_code code = krb5_init_context(&ctx);
    std::string text;
    if (code == 0)
        code = krb5_build_principal(ctx, &client, static_cast<unsigned>(realm.size()), realm.c_str(), account.c_str(),
                                    static_cast<char*>(nullptr));
    if (code == 0) code = krb5_get_init_creds_opt_alloc(ctx, &opt);
    if (code == 0) {
        // An expired password is reported, never changed here (there is no prompt).
        krb5_get_init_creds_opt_set_change_password_prompt(opt, 0);
        code = krb5_get_init_creds_password(ctx, &creds, client, password.c_str(), nullptr, nullptr, 0, nullptr, opt);
        have_creds = code == 0;
    }
    OPENSSL_cleanse(password.data(), password.size());
    if (code == 0) code = krb5_cc_new_unique(ctx, "MEMORY", nullptr, &cc);
    if (code == 0) code = krb5_cc_initialize(ctx, cc, client);
    if (code == 0) code = krb5_cc_store_cred(ctx, cc, &creds);
    std::string name;
    if (code == 0) {
        const char* type = krb5_cc_get_type(ctx, cc);
        const char* cache_name = krb5_cc_get_name(ctx, cc);
        name = std::string(type ? type : "MEMORY") + ":" + (cache_name ? cache_name : "");
    } else if (ctx) {
        const char* message = krb5_get_error_message(ctx, code);
        text = message ? message : "";
        krb5_free_error_message(ctx, message);
        if (cc) {
            krb5_cc_destroy(ctx, cc);
            cc = nullptr;
        }
    }
    const std::time_t ends = have_creds ? static_cast<std::time_t>(creds.times.endtime) : 0;
    if (ctx) {
        if (have_creds) krb5_free_cred_contents(ctx, &creds);
        if (opt) krb5_get_init_creds_opt_free(ctx, opt);
        if (client) krb5_free_principal(ctx, client);
        if (cc) krb5_cc_close(ctx, cc);
        krb5_free_context(ctx);
    }
    std::lock_guard lock(exchange->mutex);
    if (exchange->abandoned) {
        if (!name.empty()) destroy_cache(name);
        return;
    }
    exchange->done = true;
    exchange->cache = name;
    exchange->ends = ends;
    exchange->code = code;
    exchange->library_text = text;
    exchange->done_signal.notify_all();
}

}  // namespace

std::optional<std::string> realm_of(const std::string& admin, const std::string& ldap_service_name,
                                    const std::string& default_naming_context) {
    if (const size_t at = admin.rfind('@'); at != std::string::npos && at + 1 < admin.size())
        return upper(admin.substr(at + 1));
    if (const size_t at = ldap_service_name.rfind('@'); at != std::string::npos && at + 1 < ldap_service_name.size())
        return upper(ldap_service_name.substr(at + 1));
    // "DC=corp,DC=example,DC=com" gives CORP.EXAMPLE.COM.
    std::string realm;
    size_t pos = 0;
    while (pos < default_naming_context.size()) {
        size_t comma = default_naming_context.find(',', pos);
        if (comma == std::string::npos) comma = default_naming_context.size();
        std::string part = default_naming_context.substr(pos, comma - pos);
        while (!part.empty() && part.front() == ' ') part.erase(0, 1);
        if (lower(part.substr(0, 3)) == "dc=") realm += (realm.empty() ? "" : ".") + part.substr(3);
        pos = comma + 1;
    }
    if (realm.empty()) return std::nullopt;
    return upper(realm);
}

std::string account_of(const std::string& admin) {
    if (const size_t slash = admin.find('\\'); slash != std::string::npos) return admin.substr(slash + 1);
    if (const size_t at = admin.rfind('@'); at != std::string::npos) return admin.substr(0, at);
    return admin;
}

std::string ticket_cache(const std::string& account, const std::string& realm, const std::string& password,
                         std::chrono::steady_clock::time_point deadline) {
    const std::string principal = account + "@" + realm;
    auto& all = logins();
    {
        std::lock_guard lock(all.mutex);
        auto it = all.by_principal.find(principal);
        // A ticket with less than five minutes left is renewed from the password.
        if (it != all.by_principal.end() && it->second.password_digest == all.digest.of(password) &&
            std::time(nullptr) + 300 < it->second.ends)
            return it->second.cache;
    }
    auto exchange = std::make_shared<Exchange>();
    std::thread(request_ticket, exchange, account, realm, password).detach();
    std::unique_lock wait(exchange->mutex);
    if (!exchange->done_signal.wait_until(wait, deadline, [&] { return exchange->done; })) {
        exchange->abandoned = true;
        throw KerberosError(FAILED + "no answer from a Kerberos server (KDC) of the realm " + realm + " in time.",
                            true);
    }
    if (exchange->code != 0) throw as_failure(exchange->code, exchange->library_text, realm);
    const std::string cache = exchange->cache;
    wait.unlock();

    std::lock_guard lock(all.mutex);
    Login& login = all.by_principal[principal];
    if (!login.cache.empty() && login.cache != cache) destroy_cache(login.cache);
    login = Login{cache, all.digest.of(password), exchange->ends, {}};
    return cache;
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
        return {FAILED + "the domain does not know the domain controller's LDAP service principal (ldap/" + host +
                    "). Type the domain controller's full name, as registered in the domain.",
                true};
    if (text.find("clock skew") != std::string::npos)
        return {FAILED +
                    "this computer's clock differs from the domain controller's by more than five minutes. "
                    "Correct the clock and try again.",
                false};
    // Without the GSSAPI module of the SASL library there is no Kerberos bind to be had.
    if (text.find("no worthy mechs") != std::string::npos || text.find("no mechanism available") != std::string::npos)
        return {FAILED + "the Kerberos module of the SASL library (libsasl2-modules-gssapi-mit) is not installed.",
                true};
    if (text.find("cannot find kdc") != std::string::npos || text.find("cannot contact any kdc") != std::string::npos)
        return {FAILED + "no Kerberos server (KDC) could be reached for the domain controller " + host + ".", true};
    return {FAILED + client_text, false};
}

}  // namespace tavimor::kerberos
