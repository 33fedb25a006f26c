/*
 * Answers the program's questions to the system with Win32 calls, using UTF-16 towards Windows
 * and, for text results, UTF-8 towards the program. Environment reads go through wide_env and
 * shell folders through known_folder; the home and login lookups try one source after another.
 * Where a text's length is not known beforehand, a first call asks for the size and a second fills
 * the buffer, so both must get the same input and flags.
 */
#include "platform/platform.h"

#include <windows.h>
// after windows.h
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/win32_text.h"

namespace tavimor::platform {

namespace {

std::optional<std::wstring> wide_env(const char* name) {
    const std::wstring key = win32::wide(name);
    DWORD size = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    // The size query counts the terminating zero: "abc" gives 4, an empty value 1 and an unset
    // variable 0, so the last two both end here.
    if (size <= 1) return std::nullopt;
    std::wstring value(size, L'\0');
    DWORD n = GetEnvironmentVariableW(key.c_str(), value.data(), size);
    // On success the count leaves out the zero, 3 for "abc". A count of size or more means the
    // variable grew between the two calls; nothing is returned then, not a partial value.
    if (n == 0 || n >= size) return std::nullopt;
    value.resize(n);
    return value;
}

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR folder = nullptr;
    std::optional<std::filesystem::path> path;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder)) && folder && *folder)
        path = std::filesystem::path(folder);
    // The shell allocates the text and the caller must free it whether or not the call succeeded;
    // CoTaskMemFree accepts null.
    CoTaskMemFree(folder);
    return path;
}

}  // namespace

std::optional<std::string> env(const char* name) {
    if (auto value = wide_env(name)) return win32::utf8(*value);
    return std::nullopt;
}

std::optional<std::filesystem::path> env_path(const char* name) {
    if (auto value = wide_env(name)) return std::filesystem::path(*value);
    return std::nullopt;
}

std::filesystem::path home_dir() {
    if (auto profile = env_path("USERPROFILE")) return *profile;
    if (auto profile = known_folder(FOLDERID_Profile)) return *profile;
    return std::filesystem::current_path();
}

std::filesystem::path user_data_home() {
    if (auto local = known_folder(FOLDERID_LocalAppData)) return *local;
    return home_dir() / "AppData" / "Local";
}

std::optional<std::string> host_name() {
    wchar_t buffer[256] = {};
    DWORD size = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, buffer, &size) || size == 0) return std::nullopt;
    // Here size no longer includes the terminating zero, unlike the count GetUserNameW gives in
    // login_name.
    return win32::utf8(buffer, size);
}

std::optional<std::string> login_name() {
    // The same variables as elsewhere first (a test or a wrapper may set
    // them), then the account the program runs as.
    for (const char* name : {"LOGNAME", "USER", "LNAME", "USERNAME"})
        if (auto value = env(name)) return value;
    // Room for the 256 characters Windows allows in a user name, plus the terminating zero.
    wchar_t buffer[257] = {};
    DWORD size = 257;
    if (!GetUserNameW(buffer, &size) || size <= 1) return std::nullopt;
    return win32::utf8(buffer, size - 1);  // the count includes the terminating zero
}

std::optional<std::filesystem::path> program_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        // A buffer that is too small receives a cut path and n equals its size, so only a smaller
        // n proves the path complete. The buffer doubles from 260 to 520, 1040 and so on up to
        // 33280, where the loop gives up.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        if (buffer.size() >= 32768) return std::nullopt;  // beyond the longest path Windows has
        buffer.resize(buffer.size() * 2);
    }
}

std::string errno_text(int error_number, const std::filesystem::path& path) {
    // path.string() would go through the narrow code page, while u8string gives UTF-8. Copying by
    // iterators works whether its elements are char or char8_t.
    const auto name = path.u8string();
    return "[Errno " + std::to_string(error_number) + "] " + std::strerror(error_number) + ": '" +
           std::string(name.begin(), name.end()) + "'";
}

std::optional<std::string> to_code_page(const std::string& utf8) {
    // The conversion calls reject a length of 0 and report failure as 0, so empty text has to be
    // answered before them.
    if (utf8.empty()) return std::string();
    const std::wstring text = win32::wide(utf8);
    // Invalid bytes turn into U+FFFD on the way to UTF-16, so the way back yields a different
    // text.
    if (win32::utf8(text) != utf8) return std::nullopt;  // not valid UTF-8 to begin with
    const UINT code_page = GetACP();
    // No best-fit look-alikes and no default character: a character the code
    // page lacks is an error. (UTF-8 as the code page takes neither flag.)
    const bool utf8_page = code_page == CP_UTF8;
    const DWORD flags = utf8_page ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL used_default = FALSE;
    // With UTF-8 as the code page the call fails unless this pointer is null; used_default then
    // simply stays FALSE.
    BOOL* used = utf8_page ? nullptr : &used_default;
    int n =
        WideCharToMultiByte(code_page, flags, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, used);
    // On code page 1252 the euro sign becomes one byte, but "ł" has no form there: it sets
    // used_default, and the whole text is refused.
    if (n <= 0 || used_default) return std::nullopt;
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(code_page, flags, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, used);
    if (used_default) return std::nullopt;
    return out;
}

std::optional<std::string> from_code_page(const std::string& bytes) {
    if (bytes.empty()) return std::string();
    const UINT code_page = GetACP();
    int n =
        MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    // MB_ERR_INVALID_CHARS makes the call return 0 for bytes that are invalid in the code page,
    // where it would otherwise put in substitutes.
    if (n <= 0) return std::nullopt;
    std::wstring text(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), text.data(), n);
    return win32::utf8(text);
}

bool open_web_address(const std::string& url) {
    // ShellExecute would also start programs and open files: web addresses only.
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) return false;
    const std::wstring address = win32::wide(url);
    auto result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;  // values up to 32 are errors
}

// The Windows heap gives freed memory back by itself.
void release_free_memory() {}

void use_parent_console() {
    auto usable = [](DWORD which) {
        const HANDLE handle = GetStdHandle(which);
        return handle != nullptr && handle != INVALID_HANDLE_VALUE;
    };
    // Both streams are judged before AttachConsole, which can itself change the standard handles,
    // and separately: if only the output is redirected, just the error stream moves to the
    // console.
    const bool out = usable(STD_OUTPUT_HANDLE), err = usable(STD_ERROR_HANDLE);
    if (out && err) return;  // redirected to a file or a pipe, or a console already there
    // Fails when the parent has no console, as when started from Explorer; the streams are then
    // left as they were.
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (!out) std::freopen("CONOUT$", "w", stdout);
    if (!err) std::freopen("CONOUT$", "w", stderr);
}

bool has_display() { return true; }

}  // namespace tavimor::platform

namespace tavimor {

std::string local_timestamp(std::chrono::system_clock::time_point when) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    // Microsoft's localtime_s takes the result first and the time second, the reverse of
    // localtime_r.
    localtime_s(&tm, &t);
    char buf[32];
    // The text takes 19 characters and a zero for a four-digit year, well within the 32.
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace tavimor
