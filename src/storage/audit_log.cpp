#include "storage/audit_log.h"

#include <stdexcept>

#include "platform/file_writes.h"

namespace tavimor {

namespace fs = std::filesystem;

namespace {

// `shared`: the file is in the shared log folder, which other people write too.
void append_csv(const fs::path& file, const std::string& header, const std::string& row, bool shared) {
    std::error_code ec;
    if (file.has_parent_path()) {
        fs::create_directories(file.parent_path(), ec);
        if (ec) throw std::runtime_error(ec.message() + ": '" + file.parent_path().string() + "'");
    }
    bool existed = fs::exists(file, ec);
    const std::string text = with_crlf(existed ? row : header + row);
    if (shared) append_to_regular_file(file, text, true);
    else append_to_file(file, text, true);
}

}  // namespace

std::string csv_row(const std::vector<std::string>& fields) {
    std::string row;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) row += ',';
        const std::string& f = fields[i];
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
    out.reserve(text.size() + text.size() / 16 + 2);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::pair<std::string, std::string> current_host_user() {
    return {platform::host_name().value_or("unknown-host"), platform::login_name().value_or("unknown-user")};
}

void AuditLog::append_log_row(const std::optional<fs::path>& share_file, const fs::path& local_file,
                              const std::string& header, const std::string& row) noexcept {
    try {
        if (share_file) {
            try {
                append_csv(*share_file, header, row, true);
                return;
            } catch (const std::exception& e) {
                debug_log(std::string("_append_log_row: shared log path unreachable, falling back to local: ") +
                          e.what());
            }
        }
        try {
            append_csv(local_file, header, row, false);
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
        auto [host, user] = current_host_user();
        std::string header = csv_row({"Timestamp", "Hostname", "Username", "Action", "Target", "Result"});
        std::string row = csv_row({local_timestamp(clock_.now()), host, user, action, target, result});
        std::optional<fs::path> share;
        if (share_folder) share = *share_folder / ACTION_LOG_NAME;
        append_log_row(share, files_.action_fallback, header, row);
    } catch (...) {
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
        append_to_file(files_.debug_log, with_crlf("[" + local_timestamp(clock_.now()) + "] " + message + "\n"), true);
    } catch (...) {
        // The debug log itself never raises.
    }
}

}  // namespace tavimor
