#pragma once
// Reads the action log the way the program writes it: CSV with minimal
// quoting and CR LF line ends, the header "Timestamp,Hostname,Username,
// Action,Target,Result", either in the home folder's local fallback file or as
// action_log.csv in a shared log folder.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <QString>

#include "storage/audit_log.h"
#include "support/temp_dir.h"

namespace tavimor::testing {

// One action-log row, without its timestamp, host and user columns.
struct ActionRow {
    std::string action, target, result;
    bool operator==(const ActionRow&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ActionRow& r) {
    return out << "{" << r.action << " | " << r.target << " | " << r.result << "}";
}

// Rows of a CSV text as the audit log writes it (minimal quoting, CR LF line ends).
inline std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') field += '"', ++i;
            else if (c == '"') quoted = false;
            else field += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(field);
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            row.push_back(field);
            rows.push_back(row);
            row.clear();
            field.clear();
            ++i;
        } else {
            field += c;
        }
    }
    if (!row.empty() || !field.empty()) {
        row.push_back(field);
        rows.push_back(row);
    }
    return rows;
}

class ActionLog {
public:
    explicit ActionLog(std::filesystem::path file) : file_(std::move(file)) {}
    // The local fallback log in the home folder.
    static ActionLog local(const std::filesystem::path& home) {
        return ActionLog(home / "ad_manager_action_fallback.csv");
    }
    // The log in a shared log folder.
    static ActionLog shared(const std::filesystem::path& folder) { return ActionLog(folder / ACTION_LOG_NAME); }

    const std::filesystem::path& file() const { return file_; }
    bool exists() const {
        std::error_code ec;
        return std::filesystem::exists(file_, ec);
    }
    // The file as stored; empty when there is none.
    std::string text() const { return read_file(file_); }

    // The data rows as stored, without the header and the line ends.
    std::vector<std::string> rows() const {
        const std::string content = text();
        std::vector<std::string> rows;
        size_t start = 0;
        while (start < content.size()) {
            size_t end = content.find("\r\n", start);
            if (end == std::string::npos) end = content.size();
            rows.push_back(content.substr(start, end - start));
            start = end + 2;
        }
        if (!rows.empty()) rows.erase(rows.begin());  // the header
        return rows;
    }

    // Action, Target and Result of every complete data row, parsed.
    std::vector<ActionRow> actions() const {
        const auto records = parse_csv(text());
        std::vector<ActionRow> out;
        for (size_t i = 1; i < records.size(); ++i)  // after the header
            if (records[i].size() == 6) out.push_back({records[i][3], records[i][4], records[i][5]});
        return out;
    }

private:
    std::filesystem::path file_;
};

// The part of a stored row after Timestamp, Hostname and Username.
inline std::string row_tail(const std::string& row) {
    size_t at = 0;
    for (int i = 0; i < 3 && at != std::string::npos; ++i) at = row.find(',', at + 1);
    return at == std::string::npos ? row : row.substr(at + 1);
}

// Action, Target and Result as a row stores them (quoted where needed).
inline std::string stored_tail(const QString& action, const QString& target, const QString& result) {
    std::string row = csv_row({action.toStdString(), target.toStdString(), result.toStdString()});
    row.pop_back();  // the line end
    return row;
}

}  // namespace tavimor::testing
