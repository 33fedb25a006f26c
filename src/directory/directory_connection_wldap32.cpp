// DirectoryConnection on Windows' own LDAP library (Wldap32). A typed
// password signs in with Kerberos first (Negotiate restricted to the Kerberos
// package, signed and sealed: no certificate needed), else with a simple bind
// over StartTLS or LDAPS. Certificates are checked by Windows itself: the
// chain must end at a root the computer trusts and the certificate must name
// the host. The program never installs a certificate callback, so whatever
// Windows refuses stays refused; ConnectOptions::ca_file is not used here.
#include "directory/directory_connection.h"

// winsock2.h before windows.h, which would bring the old winsock.h
#include <winsock2.h>

#include <windows.h>
#define SECURITY_WIN32
#include <sspi.h>
#include <winldap.h>
// after winldap.h, which defines what it uses
#include <winber.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "directory/connection_abort.h"
#include "directory/directory_connection_shared.h"
#include "directory/dn.h"
#include "platform/crypto.h"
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

// Attribute names as Wldap32 takes them: a null-terminated list, or null for every attribute.
class WideAttributes {
public:
    explicit WideAttributes(const std::vector<std::string>& attributes) {
        for (const auto& a : attributes) names_.push_back(wide(a));
        for (auto& n : names_) list_.push_back(n.data());
        list_.push_back(nullptr);
    }
    PWCHAR* get() { return names_.empty() ? nullptr : list_.data(); }

private:
    std::vector<std::wstring> names_;
    std::vector<PWCHAR> list_;
};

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

    ModArray() = default;
    ModArray(const ModArray&) = delete;
    ModArray& operator=(const ModArray&) = delete;
    // The values may be a password (unicodePwd): no copy outlives the request unwiped.
    ~ModArray() {
        for (auto& s : storage) crypto::wipe(s.data(), s.capacity());
    }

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

// The user's text in UTF-16 for as long as a call needs it; wiped when it goes.
class WideSecret {
public:
    explicit WideSecret(const std::string& text) {
        const int n =
            text.empty() ? 0 : MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
        // One allocation of the final size, so no copy is left behind unwiped.
        buffer_.resize(static_cast<size_t>(n) + 1, L'\0');
        if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), buffer_.data(), n);
    }
    ~WideSecret() { SecureZeroMemory(buffer_.data(), buffer_.size() * sizeof(wchar_t)); }
    WideSecret(const WideSecret&) = delete;
    WideSecret& operator=(const WideSecret&) = delete;
    wchar_t* data() { return buffer_.data(); }
    ULONG size() const { return static_cast<ULONG>(buffer_.size() - 1); }

private:
    std::vector<wchar_t> buffer_;
};

// Wine's Wldap32 takes the Negotiate identity in the older layout only (see
// NegotiateIdentity); nothing else here differs under Wine.
bool under_wine() {
    static const bool wine = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

// The socket of a handle, once Wldap32 has one. Wine writes only 32 bits of it.
SOCKET socket_of(LDAP* ld) {
    SOCKET socket = 0;
    if (ldap_get_optionW(ld, LDAP_OPT_DESC, &socket) != LDAP_SUCCESS) return 0;
    if (socket == INVALID_SOCKET || socket == 0xFFFFFFFFu) return 0;
    return socket;
}

// Every Wldap32 handle of the process, so that a watchdog or abort_all can
// close a handle's socket from another thread: Wldap32 has no timeout for
// StartTLS or a Negotiate bind, and closing the socket is what makes the
// blocked call return (shutdown() does not wake it, measured under Wine).
// A handle whose socket was closed here is never unbound nor used again:
// Wldap32 would close the same socket number a second time, and by then the
// number may belong to another connection. Such a handle is left allocated.
class HandleRegistry {
public:
    void add(LDAP* ld) {
        std::lock_guard lock(mutex_);
        handles_[ld] = false;
    }
    // Answers whether the handle may be unbound (its socket was not closed here).
    bool remove(LDAP* ld) {
        std::lock_guard lock(mutex_);
        auto it = handles_.find(ld);
        const bool closed = it != handles_.end() && it->second;
        if (it != handles_.end()) handles_.erase(it);
        return !closed;
    }
    // Closes the handle's socket if the handle is still registered; answers
    // whether its socket is closed now.
    bool cut(LDAP* ld) {
        std::lock_guard lock(mutex_);
        auto it = handles_.find(ld);
        if (it == handles_.end()) return false;
        if (!it->second) it->second = cut_socket(ld);
        return it->second;
    }
    void cut_all() {
        std::lock_guard lock(mutex_);
        ++aborts_;
        for (auto& [ld, closed] : handles_)
            if (!closed) closed = cut_socket(ld);
    }
    // Grows with each abort_all, so that openings still without a socket notice it.
    unsigned aborts() const {
        std::lock_guard lock(mutex_);
        return aborts_;
    }

private:
    static bool cut_socket(LDAP* ld) {
        const SOCKET socket = socket_of(ld);
        return socket != 0 && closesocket(socket) == 0;
    }
    mutable std::mutex mutex_;
    std::map<LDAP*, bool> handles_;  // true once its socket was closed here
    unsigned aborts_ = 0;
};

HandleRegistry& registry() {
    static HandleRegistry handles;
    return handles;
}

void close_handle(LDAP* ld) {
    if (ld && registry().remove(ld)) ldap_unbind(ld);
}

// A new handle owned by the opening that made it, registered while it lives.
class Handle {
public:
    explicit Handle(LDAP* ld) : ld_(ld) { registry().add(ld_); }
    ~Handle() { close_handle(ld_); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    LDAP* get() const { return ld_; }
    LDAP* release() { return std::exchange(ld_, nullptr); }

private:
    LDAP* ld_;
};

// Closes the handle's socket once the deadline has passed or abort_all was
// called (the abort count differs from `aborts`), so that a blocked StartTLS
// or bind returns. Checks every 100 ms: before the TCP connection exists
// there is no socket to close yet.
class Watchdog {
public:
    Watchdog(LDAP* ld, Clock::time_point deadline, unsigned aborts)
        : ld_(ld), deadline_(deadline), aborts_(aborts), thread_([this] { watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    bool fired() const { return fired_; }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        while (!done_) {
            const bool due = Clock::now() >= deadline_ || registry().aborts() != aborts_ || connection_abort::aborted();
            if (due && registry().cut(ld_)) {
                fired_ = true;
                return;
            }
            wake_.wait_for(lock, std::chrono::milliseconds(100));
        }
    }
    LDAP* ld_;
    Clock::time_point deadline_;
    unsigned aborts_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;  // last: starts once the members above are ready
};

// The admin name split for Kerberos: "user@dns.domain" or "DOMAIN\user".
struct Account {
    std::string user;
    std::string domain;
};

// Nothing for a DN ("CN=...,DC=..."), which names no Kerberos principal: that
// name signs in with a simple bind only.
std::optional<Account> kerberos_account(const std::string& name) {
    if (name.empty() || name.find('=') != std::string::npos) return std::nullopt;
    if (const size_t at = name.rfind('@'); at != std::string::npos)
        return Account{name.substr(0, at), name.substr(at + 1)};
    if (const size_t slash = name.find('\\'); slash != std::string::npos)
        return Account{name.substr(slash + 1), name.substr(0, slash)};
    return Account{name, {}};
}

// Who signs in with Negotiate, restricted to the Kerberos package so that
// Windows never falls back to NTLM. Without an account: the Windows account
// the operator is signed in with.
class NegotiateIdentity {
public:
    NegotiateIdentity() : password_(std::string()) { fill(false); }
    NegotiateIdentity(const Account& account, const std::string& password)
        : user_(wide(account.user)), domain_(wide(account.domain)), password_(password) {
        fill(true);
    }
    NegotiateIdentity(const NegotiateIdentity&) = delete;
    NegotiateIdentity& operator=(const NegotiateIdentity&) = delete;

    // For ldap_bind_sW's cred. Wine's Wldap32 reads only the older layout
    // without a package list (the EX layout crashes it).
    PWCHAR credentials() { return under_wine() ? reinterpret_cast<PWCHAR>(&older_) : reinterpret_cast<PWCHAR>(&ex_); }

private:
    void fill(bool typed) {
        auto text = [](std::wstring& s) { return s.empty() ? nullptr : reinterpret_cast<unsigned short*>(s.data()); };
        ex_.Version = SEC_WINNT_AUTH_IDENTITY_VERSION;
        ex_.Length = sizeof(ex_);
        ex_.Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
        ex_.PackageList = reinterpret_cast<unsigned short*>(packages_);
        ex_.PackageListLength = static_cast<ULONG>(wcslen(packages_));
        if (typed) {
            ex_.User = text(user_);
            ex_.UserLength = static_cast<ULONG>(user_.size());
            ex_.Domain = text(domain_);
            ex_.DomainLength = static_cast<ULONG>(domain_.size());
            ex_.Password = reinterpret_cast<unsigned short*>(password_.data());
            ex_.PasswordLength = password_.size();
        }
        older_.User = ex_.User;
        older_.UserLength = ex_.UserLength;
        older_.Domain = ex_.Domain;
        older_.DomainLength = ex_.DomainLength;
        older_.Password = ex_.Password;
        older_.PasswordLength = ex_.PasswordLength;
        older_.Flags = ex_.Flags;
    }
    std::wstring user_, domain_;
    WideSecret password_;
    wchar_t packages_[9] = L"Kerberos";
    SEC_WINNT_AUTH_IDENTITY_EXW ex_{};
    SEC_WINNT_AUTH_IDENTITY_W older_{};
};

// Why a Kerberos sign-in failed, as far as the operator can act on it.
enum class KerberosFailure {
    WrongPassword,
    LockedOut,
    DisabledOrExpired,
    PasswordExpired,
    ClockSkew,
    NoKdc,
    UnknownPrincipal,
    Other,
};

// Failures of the operator's own credentials: trying the password again
// with a simple bind would only count a second bad password.
bool credential_failure(KerberosFailure failure) {
    return failure == KerberosFailure::WrongPassword || failure == KerberosFailure::LockedOut ||
           failure == KerberosFailure::DisabledOrExpired || failure == KerberosFailure::PasswordExpired;
}

// One code as SSPI (SEC_E_*), the Kerberos package (NTSTATUS) or Windows
// (Win32, also the "data" of an Active Directory bind refusal) report it.
KerberosFailure failure_of_code(ULONG code) {
    switch (code) {
    case 0x8009030C:  // SEC_E_LOGON_DENIED
    case 0xC000006D:  // STATUS_LOGON_FAILURE
    case 0xC000006A:  // STATUS_WRONG_PASSWORD
    case 0xC0000064:  // STATUS_NO_SUCH_USER
    case 1326:        // ERROR_LOGON_FAILURE (data 52e)
    case 1323:        // ERROR_WRONG_PASSWORD
    case 1317:        // ERROR_NO_SUCH_USER (data 525)
        return KerberosFailure::WrongPassword;
    case 0xC0000234:  // STATUS_ACCOUNT_LOCKED_OUT
    case 1909:        // ERROR_ACCOUNT_LOCKED_OUT (data 775)
        return KerberosFailure::LockedOut;
    case 0xC0000072:  // STATUS_ACCOUNT_DISABLED
    case 0xC0000193:  // STATUS_ACCOUNT_EXPIRED
    case 1331:        // ERROR_ACCOUNT_DISABLED (data 533)
    case 1793:        // ERROR_ACCOUNT_EXPIRED (data 701)
        return KerberosFailure::DisabledOrExpired;
    case 0xC0000071:  // STATUS_PASSWORD_EXPIRED
    case 0xC0000224:  // STATUS_PASSWORD_MUST_CHANGE
    case 1330:        // ERROR_PASSWORD_EXPIRED (data 532)
    case 1907:        // ERROR_PASSWORD_MUST_CHANGE (data 773)
        return KerberosFailure::PasswordExpired;
    case 0x80090324:  // SEC_E_TIME_SKEW
    case 0xC0000133:  // STATUS_TIME_DIFFERENCE_AT_DC
    case 1398:        // ERROR_TIME_SKEW
        return KerberosFailure::ClockSkew;
    case 0x80090311:  // SEC_E_NO_AUTHENTICATING_AUTHORITY
    case 0xC000005E:  // STATUS_NO_LOGON_SERVERS
    case 0xC00000DF:  // STATUS_NO_SUCH_DOMAIN
    case 1311:        // ERROR_NO_LOGON_SERVERS
    case 1355:        // ERROR_NO_SUCH_DOMAIN
    case 1908:        // ERROR_DOMAIN_CONTROLLER_NOT_FOUND
        return KerberosFailure::NoKdc;
    case 0x80090303:  // SEC_E_TARGET_UNKNOWN
    case 0x80090322:  // SEC_E_WRONG_PRINCIPAL
    case 1396:        // ERROR_WRONG_TARGET_NAME
        return KerberosFailure::UnknownPrincipal;
    default: return KerberosFailure::Other;
    }
}

// The Win32 code in an Active Directory refusal ("... AcceptSecurityContext error, data 52e, v4563").
ULONG code_in_diagnostic(const std::string& diagnostic) {
    const size_t at = diagnostic.find("data ");
    if (at == std::string::npos) return 0;
    return static_cast<ULONG>(std::strtoul(diagnostic.c_str() + at + 5, nullptr, 16));
}

// What a failed Negotiate bind left behind to say why.
struct BindFailure {
    ULONG rc = LDAP_SUCCESS;
    ULONG last_error = 0;   // GetLastError() right after the bind: SSPI's or Windows' code
    ULONG server_code = 0;  // the server's Win32 code (LDAP_OPT_SERVER_EXT_ERROR)
    std::string diagnostic;

    // The server could not be reached or went away: nothing was learnt about
    // Kerberos (Wine connects only when the bind goes out, so this shows there).
    bool connection_failed() const { return rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR || rc > 0xFF; }
    // The server's word first, then the client's; a bare invalidCredentials is a wrong password.
    KerberosFailure reason() const {
        for (ULONG code : {code_in_diagnostic(diagnostic), server_code, last_error})
            if (code != 0 && failure_of_code(code) != KerberosFailure::Other) return failure_of_code(code);
        return rc == LDAP_INVALID_CREDENTIALS ? KerberosFailure::WrongPassword : KerberosFailure::Other;
    }
    // The system's own text, for a failure without a text of ours.
    std::string system_text() const {
        if (last_error > 0xFFFF || server_code > 0xFFFF)
            return win32::error_text(last_error > 0xFFFF ? last_error : server_code);
        return error_message(rc, diagnostic);
    }
};

BindFailure read_bind_failure(LDAP* ld, ULONG rc, ULONG last_error) {
    BindFailure failure{rc, last_error, 0, server_error(ld)};
    ULONG code = 0;
    if (ldap_get_optionW(ld, LDAP_OPT_SERVER_EXT_ERROR, &code) == LDAP_SUCCESS) failure.server_code = code;
    return failure;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// The realm named in the "no KDC" text: the typed domain, else the signed-in
// user's DNS domain, else the domain part of the server's DNS name.
std::string realm_for(const std::optional<Account>& account, const std::string& server) {
    if (account && !account->domain.empty()) return upper(account->domain);
    if (const char* domain = std::getenv("USERDNSDOMAIN"); domain && *domain) return upper(domain);
    const size_t dot = server.find('.');
    const bool address = server.find_first_not_of("0123456789.:") == std::string::npos;
    if (dot != std::string::npos && !address) return upper(server.substr(dot + 1));
    return "(unknown)";
}

// Why a Kerberos sign-in failed, without a prefix: the caller says whether
// the sign-in failed or Kerberos could not be used.
std::string kerberos_text(const BindFailure& failure, const std::string& realm, const std::string& server) {
    switch (failure.reason()) {
    case KerberosFailure::WrongPassword: return "the user name or password is incorrect.";
    case KerberosFailure::LockedOut: return "the account is locked out.";
    case KerberosFailure::DisabledOrExpired: return "the account is disabled or has expired.";
    case KerberosFailure::PasswordExpired:
        return "the password has expired. Change it (for example with Ctrl+Alt+Del on a domain computer) and try "
               "again.";
    case KerberosFailure::ClockSkew:
        return "this computer's clock differs from the domain controller's by more than five minutes. Correct the "
               "clock and try again.";
    case KerberosFailure::NoKdc: return "no Kerberos server (KDC) could be reached for the realm " + realm + ".";
    case KerberosFailure::UnknownPrincipal:
        return "the domain does not know the domain controller's LDAP service principal (ldap/" + server +
               "). Type the domain controller's full DNS name, as registered in the domain.";
    case KerberosFailure::Other: break;
    }
    return failure.system_text();
}

// "host" or "host:port"; an IPv6 literal (more than one colon) is all host.
std::pair<std::wstring, ULONG> host_and_port(const std::string& host, ULONG default_port) {
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos && host.find(':') == colon && colon + 1 < host.size() &&
        std::all_of(host.begin() + static_cast<long>(colon) + 1, host.end(),
                    [](char c) { return c >= '0' && c <= '9'; }))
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

namespace {

// One opening: its deadline, and the abort count when it began (abort_all
// ends it, fallback included).
struct Opening {
    std::string host;     // as typed
    std::wstring server;  // the host part
    ULONG port = 0;       // the typed port, or 0 for the protocol's own
    Clock::time_point deadline;
    std::string timeout_text;
    unsigned aborts = registry().aborts();

    std::chrono::milliseconds left() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    }
    // A client failure once the deadline has passed is the deadline's doing.
    bool timed_out(ULONG rc) const { return rc == LDAP_TIMEOUT || (client_failure(rc) && left().count() <= 0); }
    // Raises when abort_all was called, or the watchdog closed the socket, or
    // the deadline made `rc` fail.
    void check_cut(const Watchdog& watchdog, ULONG rc) const {
        check_aborted();
        if (watchdog.fired() || (rc != LDAP_SUCCESS && timed_out(rc))) throw UnreachableError(timeout_text);
    }
    void check_aborted() const {
        if (connection_abort::aborted() || registry().aborts() != aborts)
            throw DirectoryError("The connection to the domain controller " + host + " was closed while connecting.");
    }
    [[noreturn]] void fail_timeout() const { throw UnreachableError(timeout_text); }
};

// A handle to the server with the options every connection has; Kerberos
// ones are signed and sealed (set before the bind, as Wldap32 wants).
LDAP* new_handle(const Opening& opening, bool ldaps, bool sealed) {
    opening.check_aborted();
    const ULONG port = opening.port ? opening.port : ldaps ? LDAP_SSL_PORT : LDAP_PORT;
    std::wstring server = opening.server;
    LDAP* ld = ldaps ? ldap_sslinitW(server.data(), port, 1) : ldap_initW(server.data(), port);
    if (!ld) throw DirectoryError(client_text(LdapGetLastError()));
    ULONG version = LDAP_VERSION3;
    ldap_set_optionW(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    ldap_set_optionW(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    if (sealed) {
        ldap_set_optionW(ld, LDAP_OPT_SIGN, LDAP_OPT_ON);
        ldap_set_optionW(ld, LDAP_OPT_ENCRYPT, LDAP_OPT_ON);
    }
    return ld;
}

// TCP (and for LDAPS the TLS handshake with Windows' certificate check).
ULONG connect_within(LDAP* ld, const Opening& opening) {
    l_timeval tv = timeval_of(opening.left());
    return ldap_connect(ld, &tv);
}

// Connects and binds with Negotiate, the watchdog closing the socket at the
// deadline. Answers the bind's code and what it left behind.
BindFailure negotiate_bind(LDAP* ld, const Opening& opening, NegotiateIdentity& identity) {
    Watchdog watchdog(ld, opening.deadline, opening.aborts);
    ULONG rc = connect_within(ld, opening);
    ULONG last_error = 0;
    if (rc == LDAP_SUCCESS) {
        rc = ldap_bind_sW(ld, nullptr, identity.credentials(), LDAP_AUTH_NEGOTIATE);
        last_error = GetLastError();
    }
    opening.check_cut(watchdog, rc);
    return rc == LDAP_SUCCESS ? BindFailure{} : read_bind_failure(ld, rc, last_error);
}

// "Use my Kerberos ticket": the signed-in Windows account, sealed, on port 389.
LDAP* sign_in_with_ticket(const Opening& opening) {
    Handle handle(new_handle(opening, false, true));
    NegotiateIdentity identity;
    const BindFailure failure = negotiate_bind(handle.get(), opening, identity);
    if (failure.rc == LDAP_SUCCESS) return handle.release();
    if (failure.connection_failed()) throw DirectoryError(error_message(failure.rc, failure.diagnostic));
    const std::string server = utf8(opening.server);
    std::string message = "Kerberos sign-in failed: " + kerberos_text(failure, realm_for(std::nullopt, server), server);
    if (failure.reason() == KerberosFailure::Other)
        message +=
            "\n\nSign in to Windows with a domain account and type the domain controller's full DNS name, as "
            "registered in the domain.";
    throw SignInError(message);
}

// A typed password's Kerberos sign-in: sealed, on port 389. Answers the
// bound handle, or nothing with the reason when Kerberos cannot be had for
// this server, so that the caller falls back to TLS. A credential failure
// raises: the password is not tried a second time.
struct KerberosAttempt {
    LDAP* ld = nullptr;
    std::string reason;
};
KerberosAttempt sign_in_with_password(const Opening& opening, const Account& account, const std::string& password) {
    Handle handle(new_handle(opening, false, true));
    NegotiateIdentity identity(account, password);
    const BindFailure failure = negotiate_bind(handle.get(), opening, identity);
    if (failure.rc == LDAP_SUCCESS) return {handle.release(), {}};
    // The TLS opening then meets the same server and says what is wrong with it.
    if (failure.connection_failed()) return {};
    const std::string server = utf8(opening.server);
    const std::string text = kerberos_text(failure, realm_for(account, server), server);
    if (credential_failure(failure.reason())) throw SignInError("Kerberos sign-in failed: " + text);
    return {nullptr, "Kerberos could not be used: " + text};
}

// A simple bind over StartTLS, LDAPS or (the lab opt-out) nothing. When
// Kerberos was tried first, its reason follows any failure here.
LDAP* sign_in_with_simple_bind(const Opening& opening, bool ldaps, bool start_tls, const std::string& user,
                               const std::string& password, const std::string& kerberos_reason) {
    Handle handle(new_handle(opening, ldaps, false));
    LDAP* ld = handle.get();
    auto fail = [&](std::string message) {
        if (!kerberos_reason.empty()) message += "\n\n" + kerberos_reason;
        throw DirectoryError(message);
    };
    // Wine's Wldap32 connects (and shakes hands for LDAPS) only when the first
    // request goes out, so the watchdog stays until the bind's answer.
    Watchdog watchdog(ld, opening.deadline, opening.aborts);
    ULONG rc = connect_within(ld, opening);
    opening.check_cut(watchdog, rc);
    if (rc != LDAP_SUCCESS) fail(error_message(rc, server_error(ld)));
    if (start_tls) {
        ULONG server_rc = 0;
        rc = ldap_start_tls_sW(ld, &server_rc, nullptr, nullptr, nullptr);
        opening.check_cut(watchdog, rc);
        if (rc != LDAP_SUCCESS)
            fail("Could not encrypt the connection to " + opening.host +
                 " with StartTLS: " + error_message(server_rc ? server_rc : rc, server_error(ld)) +
                 "\n\nThe password is only sent over a protected connection. The domain controller needs a "
                 "certificate that this computer trusts (install one on the domain controller, or add its "
                 "issuing CA to this computer's trusted certificates), or Kerberos: type the domain "
                 "controller's full DNS name.");
    }
    std::wstring who = wide(user);
    WideSecret secret(password);
    Reply reply;
    rc = wait_for(ld, ldap_simple_bindW(ld, who.data(), secret.data()), opening.left(), reply);
    opening.check_cut(watchdog, rc);
    if (rc != LDAP_SUCCESS) fail(error_message(rc, server_error(ld)));
    // The name or password refused: a sign-in failure, not one of the protection.
    if (reply.code == LDAP_INVALID_CREDENTIALS) throw SignInError(error_message(reply.code, reply.diagnostic));
    if (reply.code != LDAP_SUCCESS) fail(error_message(reply.code, reply.diagnostic));
    return handle.release();
}

}  // namespace

std::unique_ptr<DirectoryConnection> DirectoryConnection::open(const std::string& host, Security security,
                                                               const std::string& user, const std::string& password,
                                                               const ConnectOptions& options) {
    if (host.find_first_of(" \t\r\n/") != std::string::npos || host.empty())
        throw DirectoryError("Invalid DC address: " + host);
    auto [server, port] = host_and_port(host, 0);
    const Opening opening{
        host, server, port,
        options.deadline.value_or(Clock::now() + std::chrono::seconds(options.connect_timeout_seconds)),
        "No answer from the domain controller " + host + " within " + seconds_text(options.connect_timeout_seconds) +
            " while connecting."};
    const bool ldaps = security == Security::Ldaps;
    if (options.one_of_many) {
        // One of a domain's controllers: whether it takes connections at all,
        // so that one that is down is told from one that refuses us.
        Handle probe(new_handle(opening, ldaps, false));
        Watchdog watchdog(probe.get(), opening.deadline, opening.aborts);
        const ULONG rc = connect_within(probe.get(), opening);
        opening.check_cut(watchdog, rc);
        if (rc != LDAP_SUCCESS)
            throw UnreachableError("The domain controller " + host + " could not be reached: " + client_text(rc));
    }

    LDAP* ld = nullptr;
    Protection protection = Protection::Tls;
    if (options.use_kerberos) {
        // Every Kerberos connection is the sealed one on port 389, the LDAPS
        // operations' included: domain controllers refuse a Kerberos security
        // layer inside TLS.
        ld = sign_in_with_ticket(opening);
        protection = Protection::Kerberos;
    } else if (options.allow_unencrypted) {
        ld = sign_in_with_simple_bind(opening, ldaps, false, user, password, {});
        protection = ldaps ? Protection::Tls : Protection::None;
    } else {
        // A typed password gets Kerberos first (no certificate needed), then TLS.
        std::string kerberos_reason =
            "Kerberos was not tried: a name given as a DN has no Kerberos principal; type it as user@domain or "
            "DOMAIN\\user.";
        if (const auto account = kerberos_account(user)) {
            KerberosAttempt attempt = sign_in_with_password(opening, *account, password);
            ld = attempt.ld;
            kerberos_reason = std::move(attempt.reason);
        }
        protection = ld ? Protection::Kerberos : Protection::Tls;
        if (!ld) ld = sign_in_with_simple_bind(opening, ldaps, !ldaps, user, password, kerberos_reason);
    }

    std::unique_ptr<DirectoryConnection> conn(new DirectoryConnection(ld, host, lower(host), options));
    conn->protection_ = protection;
    // The first reads wait for what is left of the connect timeout.
    conn->options_.operation_timeout_seconds =
        std::max<int>(1, static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(opening.left()).count()));
    try {
        conn->read_root_dse();
        conn->load_schema();
    } catch (const DirectoryError&) {
        if (opening.left().count() <= 0) opening.fail_timeout();
        throw;
    }
    conn->options_.operation_timeout_seconds = options.operation_timeout_seconds;
    return conn;
}

void DirectoryConnection::unbind() {
    std::lock_guard lock(cut_mutex_);
    close_handle(ld_);
    ld_ = nullptr;
}

void DirectoryConnection::cut() {
    std::lock_guard lock(cut_mutex_);
    if (ld_) registry().cut(ld_);
}

void DirectoryConnection::abort_all() {
    connection_abort::abort();
    registry().cut_all();
}

void DirectoryConnection::end_abort() { connection_abort::resume(); }

// Windows' own Kerberos package (SSPI) holds the tickets of a typed password
// and drops them with the credentials handle that Wldap32 frees at unbind;
// the program keeps none to forget.
void DirectoryConnection::forget_password_tickets() {}

// Wldap32 reads no configuration file or environment variable of its own.
void DirectoryConnection::prepare_library() {}

void DirectoryConnection::raise(int rc, const std::vector<size_t>* unanswered) {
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
    if (unanswered) throw NoAnswerError(message, *unanswered);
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
                                    std::vector<DirectoryEntry>& out, size_t limit, const PageHandler* on_page) {
    std::wstring wbase = wide(base), wfilter = wide(filter);
    WideAttributes attrs(attributes);
    PWCHAR* attr_list = attrs.get();

    std::string cookie_bytes, previous_cookie;
    const auto timeout = std::chrono::seconds(options_.operation_timeout_seconds);
    while (true) {
        PLDAPControlW page = nullptr;
        berval cookie{static_cast<ULONG>(cookie_bytes.size()), cookie_bytes.data()};
        if (page_size > 0 &&
            ldap_create_page_controlW(ld_, static_cast<ULONG>(page_size), &cookie, FALSE, &page) != LDAP_SUCCESS)
            page = nullptr;
        PLDAPControlW server_controls[] = {page, nullptr};
        ULONG msgid = static_cast<ULONG>(-1);
        ULONG sent =
            ldap_search_extW(ld_, wbase.data(), static_cast<ULONG>(scope), wfilter.data(), attr_list, 0,
                             page ? server_controls : nullptr, nullptr, 0, static_cast<ULONG>(size_limit), &msgid);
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
        const bool page_taken = out.size() > entries_before;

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
        // A streamed search hands each page over as it comes and keeps none.
        if (on_page) {
            const bool more = (*on_page)(out);
            out.clear();
            if (!more) return static_cast<int>(reply.code);
        }
        if (cookie_bytes.empty() || out.size() >= limit || reply.code != LDAP_SUCCESS)
            return static_cast<int>(reply.code);
        // A server that asks for more without giving any, or never stops, would keep this loop going.
        if (!page_taken && cookie_bytes == previous_cookie)
            throw DirectoryError("The domain controller " + host_ +
                                 " kept asking for the next page without sending "
                                 "any entries; the search was stopped.");
        if (last_search_pages_ >= MAX_PAGES)
            throw DirectoryError("The domain controller " + host_ + " sent more than " + std::to_string(MAX_PAGES) +
                                 " pages for one search; the search was stopped.");
        previous_cookie = cookie_bytes;
    }
}

bool DirectoryConnection::finish_write(int sent, int msgid) {
    Reply reply;
    // A request that could not be sent has only the code its call returned:
    // the library's last error may be that of an earlier call, even success.
    const ULONG rc =
        static_cast<ULONG>(sent) != LDAP_SUCCESS
            ? static_cast<ULONG>(sent)
            : wait_for(ld_, static_cast<ULONG>(msgid), std::chrono::seconds(options_.operation_timeout_seconds), reply);
    if (rc != LDAP_SUCCESS) {
        if (!client_failure(rc) || rc == LDAP_PARAM_ERROR || rc == LDAP_ENCODING_ERROR) {
            last_result_ = {static_cast<int>(rc), {}};
            return false;
        }
        const std::vector<size_t> this_request;
        raise(static_cast<int>(rc), static_cast<ULONG>(sent) == LDAP_SUCCESS ? &this_request : nullptr);
    }
    last_result_ = {static_cast<int>(reply.code), reply.diagnostic};
    return reply.code == LDAP_SUCCESS;
}

// Each write is sent, then waited for within the operation timeout: finish_write takes the call's code and the
// request's id.
bool DirectoryConnection::add(const std::string& dn, const std::vector<AddAttribute>& attributes) {
    ensure_open();
    ModArray mods;
    for (const auto& a : attributes) mods.add(LDAP_MOD_ADD, a.name, a.values);
    std::wstring wdn = wide(dn);
    ULONG msgid = static_cast<ULONG>(-1);
    ULONG rc = ldap_add_extW(ld_, wdn.data(), mods.finish(), nullptr, nullptr, &msgid);
    return finish_write(static_cast<int>(rc), static_cast<int>(msgid));
}

bool DirectoryConnection::modify(const std::string& dn, const std::vector<Modification>& changes) {
    return answer(send_modify(dn, changes));
}

bool DirectoryConnection::modify_dn(const std::string& dn, const std::string& new_rdn,
                                    const std::string& new_superior) {
    ensure_open();
    std::wstring wdn = wide(dn), rdn = wide(new_rdn), superior = wide(new_superior);
    ULONG msgid = static_cast<ULONG>(-1);
    ULONG rc = ldap_rename_extW(ld_, wdn.data(), rdn.data(), superior.data(), 1, nullptr, nullptr, &msgid);
    return finish_write(static_cast<int>(rc), static_cast<int>(msgid));
}

bool DirectoryConnection::delete_entry(const std::string& dn) {
    ensure_open();
    std::wstring wdn = wide(dn);
    ULONG msgid = static_cast<ULONG>(-1);
    ULONG rc = ldap_delete_extW(ld_, wdn.data(), nullptr, nullptr, &msgid);
    return finish_write(static_cast<int>(rc), static_cast<int>(msgid));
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
        const ULONG rc =
            sent.msgid == static_cast<ULONG>(-1)
                ? sent.rc
                : wait_for(ld_, sent.msgid, std::chrono::seconds(options_.operation_timeout_seconds), reply);
        if (rc != LDAP_SUCCESS) {
            if (client_failure(rc) && rc != LDAP_PARAM_ERROR && rc != LDAP_ENCODING_ERROR) {
                // The writes sent and not answered, this one first when it was sent.
                std::vector<size_t> unanswered;
                if (sent.msgid != static_cast<ULONG>(-1)) unanswered.push_back(sent.index);
                for (const Sent& s : in_flight)
                    if (s.msgid != static_cast<ULONG>(-1)) unanswered.push_back(s.index);
                raise(static_cast<int>(rc), unanswered.empty() ? nullptr : &unanswered);
            }
            // A request the library could not send: its code with the client's text, as with libldap.
            last_result_ = {static_cast<int>(rc), client_failure(rc) ? client_text(rc) : std::string()};
        } else {
            last_result_ = {static_cast<int>(reply.code), reply.diagnostic};
        }
        if (!on_result(sent.index, last_result_)) sending = false;
    }
}

SentRequest DirectoryConnection::send_search(const std::string& base, const std::string& filter,
                                             const std::vector<std::string>& attributes, int size_limit) {
    ensure_open();
    ++search_count_;
    std::wstring wbase = wide(base), wfilter = wide(filter);
    WideAttributes attrs(attributes);
    ULONG msgid = static_cast<ULONG>(-1);
    const ULONG sent = ldap_search_extW(ld_, wbase.data(), SCOPE_SUBTREE, wfilter.data(), attrs.get(), 0, nullptr,
                                        nullptr, 0, static_cast<ULONG>(size_limit), &msgid);
    return {sent == LDAP_SUCCESS ? static_cast<int>(msgid) : -1, static_cast<int>(sent), true, size_limit};
}

SentRequest DirectoryConnection::send_modify(const std::string& dn, const std::vector<Modification>& changes) {
    ensure_open();
    ModArray mods;
    for (const auto& c : changes) {
        ULONG op = c.op == ModOp::Replace ? LDAP_MOD_REPLACE : c.op == ModOp::Add ? LDAP_MOD_ADD : LDAP_MOD_DELETE;
        mods.add(op, c.attribute, c.values);
    }
    std::wstring wdn = wide(dn);
    ULONG msgid = static_cast<ULONG>(-1);
    const ULONG sent = ldap_modify_extW(ld_, wdn.data(), mods.finish(), nullptr, nullptr, &msgid);
    return {sent == LDAP_SUCCESS ? static_cast<int>(msgid) : -1, static_cast<int>(sent), false, 0};
}

// Read as run_search reads one page and finish_write a write's answer.
bool DirectoryConnection::answer(const SentRequest& request) {
    ensure_open();
    if (!request.search)
        return finish_write(request.msgid < 0 ? request.rc : static_cast<int>(LDAP_SUCCESS), request.msgid);
    entries_.clear();
    Reply reply;
    const ULONG rc = request.msgid < 0 ? static_cast<ULONG>(request.rc)
                                       : wait_for(ld_, static_cast<ULONG>(request.msgid),
                                                  std::chrono::seconds(options_.operation_timeout_seconds), reply);
    if (rc != LDAP_SUCCESS) {
        if (!client_failure(rc)) {
            last_result_ = {static_cast<int>(rc), {}};
            return false;
        }
        const std::vector<size_t> this_request;
        raise(static_cast<int>(rc), request.msgid < 0 ? nullptr : &this_request);
    }
    last_result_ = {static_cast<int>(reply.code), reply.diagnostic};
    if (reply.code != LDAP_SUCCESS && reply.code != LDAP_SIZELIMIT_EXCEEDED) return false;
    last_search_pages_ = 1;
    std::vector<DirectoryEntry> found;
    collect(reply.message, found, request.size_limit > 0 ? static_cast<size_t>(request.size_limit) : SIZE_MAX);
    keep_entries(std::move(found));
    return true;
}

void DirectoryConnection::load_schema() {
    if (auto cached = cached_schema(server_key_)) {
        schema_ = std::move(cached);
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
    cache_schema(server_key_, schema_);
}

}  // namespace tavimor
