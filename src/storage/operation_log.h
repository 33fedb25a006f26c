#pragma once
// The program's logs as the operations see them: one action-log row per
// operation, the usage row of each launch and the debug log, written to the
// shared log folder when one is set (see AuditLog for the fallbacks).
#include <QString>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "storage/audit_log.h"

namespace tavimor {

class OperationLog {
public:
    OperationLog(LogFiles files, const Clock& clock) : audit_(std::move(files), clock) {}

    void action(const QString& action, const QString& target, const QString& result) {
        audit_.log_action(share_folder_, action.toStdString(), target.toStdString(), result.toStdString());
    }
    // Several rows of one action, in order, in one write.
    void actions(const QString& action, const std::vector<std::pair<QString, QString>>& targets_and_results) {
        std::vector<ActionEntry> entries;
        entries.reserve(targets_and_results.size());
        for (const auto& [target, result] : targets_and_results)
            entries.push_back({action.toStdString(), target.toStdString(), result.toStdString()});
        audit_.log_actions(share_folder_, entries);
    }
    void app_launch() { audit_.log_app_launch(share_folder_); }
    void debug(const QString& message) { audit_.debug_log(message.toStdString()); }
    // Each action row also to the system log (the Settings tab's choice).
    void set_system_log(bool on) { audit_.set_system_log(on); }
    bool system_log() const { return audit_.system_log(); }

    const std::optional<std::filesystem::path>& share_folder() const { return share_folder_; }
    void set_share_folder(std::optional<std::filesystem::path> folder) { share_folder_ = std::move(folder); }

private:
    AuditLog audit_;
    std::optional<std::filesystem::path> share_folder_;
};

}  // namespace tavimor
