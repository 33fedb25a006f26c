#pragma once
// What the operating system answers. A Windows build swaps platform_posix.cpp
// for its own file and nothing else.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tavimor::platform {

// The value of an environment variable, or nothing when it is unset or empty.
std::optional<std::string> env(const char* name);
// The user's home (profile) folder.
std::filesystem::path home_dir();
// Where per-user programs keep their data when LOCALAPPDATA is not set: the
// XDG data home ($XDG_DATA_HOME when it is an absolute path, otherwise
// ~/.local/share), so the program's folder is not a visible one in home.
std::filesystem::path user_data_home();
// The computer's host name, or nothing when the system cannot tell it.
std::optional<std::string> host_name();
// The login name of the user running the program, or nothing.
std::optional<std::string> login_name();
// Full path of the running program file, or nothing.
std::optional<std::filesystem::path> program_path();
// Text of the last system error, such as "[Errno 13] Permission denied: '/x'".
std::string errno_text(int error_number, const std::filesystem::path& path);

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
