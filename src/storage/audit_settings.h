#pragma once
// The audit choice kept in "audit_settings.json" in the data folder: whether
// each action-log row also goes to the system log, for the security team's
// log collector. Off by default.
#include <filesystem>

#include "storage/result.h"

namespace tavimor {

// The saved choice; off when the file is missing, unreadable, or says
// anything but a real true.
bool load_system_log_setting(const std::filesystem::path& file);
// Saves the choice, keeping the file's other keys; the error text when that fails.
Result<Done> save_system_log_setting(const std::filesystem::path& file, bool on);

}  // namespace tavimor
