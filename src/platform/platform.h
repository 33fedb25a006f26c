#pragma once
// What the operating system answers. A Windows build swaps platform_posix.cpp
// for platform_win32.cpp and nothing else.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tavimor::platform {

// The value of an environment variable, or nothing when it is unset or empty.
std::optional<std::string> env(const char* name);
// An environment variable that names a folder, or nothing when it is unset or
// empty (on Windows read as UTF-16, so any character of a folder name survives).
std::optional<std::filesystem::path> env_path(const char* name);
// The user's home (profile) folder.
std::filesystem::path home_dir();
// Where per-user programs keep their data when LOCALAPPDATA is not set: the
// XDG data home ($XDG_DATA_HOME when it is an absolute path, otherwise
// ~/.local/share), so the program's folder is not a visible one in home; on
// Windows the known folder Local AppData.
std::filesystem::path user_data_home();
// The computer's host name, or nothing when the system cannot tell it.
std::optional<std::string> host_name();
// The login name of the user running the program, or nothing.
std::optional<std::string> login_name();
// Full path of the running program file, or nothing.
std::optional<std::filesystem::path> program_path();
// Text of the last system error, such as "[Errno 13] Permission denied: '/x'".
std::string errno_text(int error_number, const std::filesystem::path& path);

// The connection profile is text in the system's code page (Windows: the ANSI
// code page, GetACP; elsewhere the locale's encoding). UTF-8 text in that code
// page, or nothing when a character has no exact form in it (never a
// look-alike or "?").
std::optional<std::string> to_code_page(const std::string& utf8);
// Bytes in that code page as UTF-8, or nothing when they are not valid text in it.
std::optional<std::string> from_code_page(const std::string& bytes);

// Opens an http or https address in the user's web browser; false for any
// other kind of address or when no browser could be started.
bool open_web_address(const std::string& url);

// A window program on Windows has no console of its own: its standard output
// and error go to the console it was started from, if any (for --help and
// --version), unless they were redirected. Nothing to do elsewhere.
void use_parent_console();
// Whether a display to show windows on is known (Windows always has one).
bool has_display();

// Hands memory the program has freed back to the system. Large answers are
// read on worker threads, whose heaps otherwise keep their peak size.
void release_free_memory();

}  // namespace tavimor::platform

namespace tavimor {

// The time as the program reads it; tests inject their own.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
    // Seconds of the system clock, with fractions.
    double seconds() const { return std::chrono::duration<double>(now().time_since_epoch()).count(); }
};

class SystemClock : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

// Local time as "%Y-%m-%d %H:%M:%S".
std::string local_timestamp(std::chrono::system_clock::time_point when);

}  // namespace tavimor
