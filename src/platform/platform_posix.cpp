/*
 * Answers the program's questions to the system with POSIX calls, iconv and a spawned xdg-open.
 * The folder and login lookups go through env, so an empty variable counts as unset, and they move
 * on to the next source when it yields nothing. The two code page functions share convert and
 * differ only in direction.
 */
#include "platform/platform.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <iconv.h>
#include <langinfo.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace tavimor::platform {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> env_path(const char* name) {
    if (auto value = env(name)) return std::filesystem::path(*value);
    return std::nullopt;
}

std::filesystem::path home_dir() {
    if (auto home = env("HOME")) return *home;
    // getpwuid returns null for a user without an entry, and otherwise points into static storage
    // that a later call may overwrite, so the folder is copied out at once.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return std::filesystem::current_path();
}

std::filesystem::path user_data_home() {
    // The XDG base directory rules ignore a relative path in the variable.
    if (auto xdg = env("XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) return *xdg;
    return home_dir() / ".local" / "share";
}

std::optional<std::string> host_name() {
    char buf[256] = {};
    // The call is offered one byte less than the buffer, so the last zero still ends a name that
    // was cut without a terminator.
    if (gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return std::nullopt;
    return std::string(buf);
}

std::optional<std::string> login_name() {
    for (const char* name : {"LOGNAME", "USER", "LNAME", "USERNAME"})
        if (auto value = env(name)) return value;
    return std::nullopt;
}

std::optional<std::filesystem::path> program_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return path;
}

std::string errno_text(int error_number, const std::filesystem::path& path) {
    return "[Errno " + std::to_string(error_number) + "] " + std::strerror(error_number) + ": '" + path.string() + "'";
}

namespace {

// `text` converted exactly from one encoding to another, or nothing.
std::optional<std::string> convert(const std::string& text, const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // A 3-byte text gets 3 * 4 + 16 = 28 bytes. Should a conversion need more, iconv returns -1
    // and the caller gets nothing, not a cut text.
    std::string out(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    char* o = out.data();
    size_t out_left = out.size();
    const size_t rc = iconv(cd, &in, &in_left, &o, &out_left);
    iconv_close(cd);
    // A count of irreversible conversions above zero means a substitute was written.
    if (rc != 0 || in_left != 0) return std::nullopt;
    // iconv lowers out_left by what it wrote: three ASCII letters leave 25 of 28, so 3 bytes
    // remain.
    out.resize(out.size() - out_left);
    return out;
}

}  // namespace

std::optional<std::string> to_code_page(const std::string& utf8) {
    // CODESET follows the locale in force, which is "C" until setlocale changes it.
    return convert(utf8, nl_langinfo(CODESET), "UTF-8");
}

std::optional<std::string> from_code_page(const std::string& bytes) {
    return convert(bytes, "UTF-8", nl_langinfo(CODESET));
}

bool open_web_address(const std::string& url) {
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) return false;
    // The address is one argument of xdg-open, never a shell's text.
    char* const argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    // Blocks until xdg-open ends, which also reaps the child; only a normal exit with status 0
    // counts as opened.
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void use_parent_console() {}

bool has_display() {
    // QT_QPA_PLATFORM can choose a Qt platform that needs no display server, such as offscreen.
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
}

void release_free_memory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

}  // namespace tavimor::platform

namespace tavimor {

std::string local_timestamp(std::chrono::system_clock::time_point when) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    // localtime_r fills the caller's own tm, so threads do not share a static result.
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace tavimor
