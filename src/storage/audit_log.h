#pragma once
// The usage, action and debug logs. Rows go to the shared log folder when one
// is set and writable, otherwise to a local fallback file; nothing here ever
// fails towards its caller.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tavimor {

inline constexpr const char* USAGE_LOG_NAME = "usage_log.csv";
inline constexpr const char* ACTION_LOG_NAME = "action_log.csv";

// One CSV row with minimal quoting, ending in a line feed.
std::string csv_row(const std::vector<std::string>& fields);
// Text as a Windows text file stores it: every line feed becomes CR LF.
std::string with_crlf(const std::string& text);
// (host name, user name), with "unknown-host" / "unknown-user" when not known.
std::pair<std::string, std::string> current_host_user();

struct LogFiles {
    std::filesystem::path usage_fallback;   // in the home folder
    std::filesystem::path action_fallback;  // in the home folder
    std::filesystem::path debug_log;        // in the data folder
};

class AuditLog {
public:
    AuditLog(LogFiles files, const Clock& clock) : files_(std::move(files)), clock_(clock) {}

    void log_action(const std::optional<std::filesystem::path>& share_folder, const std::string& action,
                    const std::string& target, const std::string& result) noexcept;
    void log_app_launch(const std::optional<std::filesystem::path>& share_folder) noexcept;
    void debug_log(const std::string& message) noexcept;
    // Appends `row` (and `header` when the file is new) to the share file, or
    // to the local file when that fails or there is no share file.
    void append_log_row(const std::optional<std::filesystem::path>& share_file, const std::filesystem::path& local_file,
                        const std::string& header, const std::string& row) noexcept;

    const LogFiles& files() const { return files_; }

private:
    LogFiles files_;
    const Clock& clock_;
};

}  // namespace tavimor
