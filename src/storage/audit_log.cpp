/*
 * Builds CSV rows for program launches and actions and appends them to a shared file, or to a
 * local file when that cannot be done. log_action passes a one-entry list to log_actions; that
 * method and log_app_launch each build a header and rows and leave the choice of file to
 * append_log_row. Text keeps bare line feeds until just before it is appended, where with_crlf
 * converts it once. The logging methods are noexcept and swallow exceptions, so a failed write
 * shows up in the debug log and not at the caller.
 */
#include "storage/audit_log.h"

#include <stdexcept>

#include "platform/file_writes.h"

namespace tavimor {

namespace fs = std::filesystem;

namespace {

// A bare file name has no parent and needs no folder, and a folder that already exists is not an
// error. A real failure throws, which is what makes append_log_row move on from the share to the
// local file.
void create_folder_of(const fs::path& file) {
    std::error_code ec;
    if (file.has_parent_path()) {
        fs::create_directories(file.parent_path(), ec);
        if (ec) throw std::runtime_error(ec.message() + ": '" + file.parent_path().string() + "'");
    }
}

// The local fallback file, which only this operator writes.
void append_local_csv(const fs::path& file, const std::string& header, const std::string& row) {
    create_folder_of(file);
    std::error_code ec;
    bool existed = fs::exists(file, ec);
    append_to_file(file, with_crlf(existed ? row : header + row), true);
}

// A file of the shared log folder, which every copy of the program on every
// computer writes: header and row under the writers' common lock.
void append_shared_csv(const fs::path& file, const std::string& header, const std::string& row,
                       std::chrono::milliseconds lock_wait) {
    create_folder_of(file);
    append_shared_log(file, with_crlf(header), with_crlf(row), "\r\n", lock_wait);
}

}  // namespace

std::string csv_row(const std::vector<std::string>& fields) {
    std::string row;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) row += ',';
        const std::string& f = fields[i];
        // Only a field holding a comma, a quote or a line break is quoted, and its inner quotes
        // are doubled. The fields a, b,c and d"e become a,"b,c","d""e", and an empty field leaves
        // nothing between its commas.
        if (f.find_first_of(",\"\r\n") == std::string::npos) {
            row += f;
            continue;
        }
        row += '"';
        for (char c : f) {
            if (c == '"') row += '"';
            row += c;
        }
        row += '"';
    }
    return row + '\n';
}

std::string with_crlf(const std::string& text) {
    std::string out;
    // Room for about one line feed per 16 characters; text with more of them just makes the string
    // grow.
    out.reserve(text.size() + text.size() / 16 + 2);
    for (char c : text) {
        // The input must hold bare line feeds: "a\n" becomes "a\r\n", but converting that result
        // again would add a second CR.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::pair<std::string, std::string> current_host_user() {
    return {platform::host_name().value_or("unknown-host"), platform::login_name().value_or("unknown-user")};
}

void AuditLog::append_log_row(const std::optional<fs::path>& share_file, const fs::path& local_file,
                              const std::string& header, const std::string& rows) noexcept {
    try {
        if (share_file) {
            try {
                append_shared_csv(*share_file, header, rows, lock_wait_);
                // Leaving here keeps a row that reached the share out of the local file.
                return;
            } catch (const std::exception& e) {
                debug_log(std::string("_append_log_row: shared log path unreachable, falling back to local: ") +
                          e.what());
            }
        }
        try {
            append_local_csv(local_file, header, rows);
        } catch (const std::exception& e) {
            debug_log(std::string("_append_log_row: local fallback log also failed: ") + e.what());
        }
    } catch (...) {
        // Logging never fails towards the operation that logs.
    }
}

void AuditLog::log_action(const std::optional<fs::path>& share_folder, const std::string& action,
                          const std::string& target, const std::string& result) noexcept {
    try {
        log_actions(share_folder, {{action, target, result}});
    } catch (...) {
    }
}

void AuditLog::log_actions(const std::optional<fs::path>& share_folder,
                           const std::vector<ActionEntry>& entries) noexcept {
    try {
        if (entries.empty()) return;
        // Looked up once for the whole batch, while the clock is read again for each row.
        auto [host, user] = current_host_user();
        // The header is written only to a new file, so a change of columns here does not alter the
        // header of logs that already exist.
        std::string header = csv_row({"Timestamp", "Hostname", "Username", "Action", "Target", "Result"});
        std::string rows;
        for (const auto& e : entries)
            rows += csv_row({local_timestamp(clock_.now()), host, user, e.action, e.target, e.result});
        std::optional<fs::path> share;
        if (share_folder) share = *share_folder / ACTION_LOG_NAME;
        append_log_row(share, files_.action_fallback, header, rows);
        // Runs whichever file took the rows, and even if neither did. The event takes user before
        // host, the reverse of the CSV columns.
        if (system_log_)
            for (const auto& e : entries) send_to_system_log({e.action, e.target, e.result, user, host});
    } catch (...) {
    }
}

void AuditLog::send_to_system_log(const platform::AuditEvent& event) noexcept {
    try {
        const auto failure = sender_(event);
        // An empty result means the event was sent. After the first failure the flag stays set for
        // the life of this object, so later failures are dropped silently.
        if (!failure || system_log_failure_noted_) return;
        system_log_failure_noted_ = true;
        debug_log("_log_action: could not send audit events to the system log: " + *failure);
    } catch (...) {
        // Never stops the operation that logs.
    }
}

void AuditLog::log_app_launch(const std::optional<fs::path>& share_folder) noexcept {
    try {
        auto [host, user] = current_host_user();
        std::string header = csv_row({"Timestamp", "Hostname", "Username"});
        std::string row = csv_row({local_timestamp(clock_.now()), host, user});
        std::optional<fs::path> share;
        if (share_folder) share = *share_folder / USAGE_LOG_NAME;
        append_log_row(share, files_.usage_fallback, header, row);
    } catch (...) {
    }
}

void AuditLog::debug_log(const std::string& message) noexcept {
    try {
        // Appends directly and not through append_log_row, which calls this method to report its
        // own failures.
        append_to_file(files_.debug_log, with_crlf("[" + local_timestamp(clock_.now()) + "] " + message + "\n"), true);
    } catch (...) {
        // The debug log itself never raises.
    }
}

}  // namespace tavimor
