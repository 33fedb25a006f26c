#pragma once
// The usage, action and debug logs. Rows go to the shared log folder when one
// is set and writable, otherwise to a local fallback file; nothing here ever
// fails towards its caller.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/system_log.h"

namespace tavimor {

inline constexpr const char* USAGE_LOG_NAME = "usage_log.csv";
inline constexpr const char* ACTION_LOG_NAME = "action_log.csv";
// How long a row waits for the other writers of a shared log before it goes
// to the local fallback: a writer holds the lock for one write only.
inline constexpr std::chrono::milliseconds SHARED_LOG_LOCK_WAIT{5000};

// One CSV row with minimal quoting, ending in a line feed.
std::string csv_row(const std::vector<std::string>& fields);
// Text as a Windows text file stores it: every line feed becomes CR LF.
std::string with_crlf(const std::string& text);
// (host name, user name), with "unknown-host" / "unknown-user" when not known.
std::pair<std::string, std::string> current_host_user();

// An action-log row's own fields; the time, host and user are added as it is written.
struct ActionEntry {
    std::string action;
    std::string target;
    std::string result;
};

struct LogFiles {
    std::filesystem::path usage_fallback;   // in the home folder
    std::filesystem::path action_fallback;  // in the home folder
    std::filesystem::path debug_log;        // in the data folder
};

// Hands one action-log row to the system log; the reason when it could not.
using SystemLogSender = std::function<std::optional<std::string>(const platform::AuditEvent&)>;

class AuditLog {
public:
    AuditLog(LogFiles files, const Clock& clock, std::chrono::milliseconds lock_wait = SHARED_LOG_LOCK_WAIT)
        : files_(std::move(files)), clock_(clock), lock_wait_(lock_wait) {}

    // Whether each action-log row also goes to the system log (off until the
    // operator's setting says so), and through which sender (tests pass their own).
    void set_system_log(bool on) { system_log_ = on; }
    bool system_log() const { return system_log_; }
    void set_system_log_sender(SystemLogSender sender) { sender_ = std::move(sender); }

    void log_action(const std::optional<std::filesystem::path>& share_folder, const std::string& action,
                    const std::string& target, const std::string& result) noexcept;
    // Several rows, in order, in one write (one hold of the shared file's
    // lock): the same bytes as a log_action call for each.
    void log_actions(const std::optional<std::filesystem::path>& share_folder,
                     const std::vector<ActionEntry>& entries) noexcept;
    void log_app_launch(const std::optional<std::filesystem::path>& share_folder) noexcept;
    void debug_log(const std::string& message) noexcept;
    // Appends `rows` (one or more, and `header` when the file is new) to the
    // share file, or to the local file when that fails or there is no share file.
    void append_log_row(const std::optional<std::filesystem::path>& share_file, const std::filesystem::path& local_file,
                        const std::string& header, const std::string& rows) noexcept;

    const LogFiles& files() const { return files_; }

private:
    void send_to_system_log(const platform::AuditEvent& event) noexcept;

    LogFiles files_;
    const Clock& clock_;
    std::chrono::milliseconds lock_wait_;
    bool system_log_ = false;
    SystemLogSender sender_ = [](const platform::AuditEvent& event) { return platform::send_audit_event(event); };
    // The debug log hears of an unreachable system log once per run, not once per row.
    bool system_log_failure_noted_ = false;
};

}  // namespace tavimor
