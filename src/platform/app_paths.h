#pragma once
// Where the program keeps its files, and the one-time copy of files that
// older versions kept beside the executable or in the working directory.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tavimor {

// The data folder: "Tavimor" below LOCALAPPDATA (or, when it is unset or
// empty, below the system's per-user data folder: the XDG data home here),
// created with its parents; the home folder itself when that fails. Never
// fails.
std::filesystem::path get_app_data_dir();
// The folder that get_app_data_dir creates and uses when it can; creates nothing.
std::filesystem::path preferred_app_data_dir();

// Places where an older installation may have kept `file_name`, in order:
// beside the running executable, then the current working directory.
std::vector<std::filesystem::path> legacy_file_candidates(const std::string& file_name);

// Copies `file_name` from the first usable legacy place to `new_path` when
// nothing exists there yet. With `owner_only` the copy is readable and
// writable by its owner alone from the moment it exists, whatever the old
// file allowed (for the key and the saved password). The working folder may
// be anyone's: on POSIX a file there that is not a regular file, not owned by
// the operator, or writable by group or others is not adopted, and
// `debug_log` gets one line saying why. Never fails.
void migrate_legacy_file(const std::string& file_name, const std::filesystem::path& new_path, bool owner_only = false,
                         const std::function<void(const std::string&)>& debug_log = {});

// Full paths of the program's local files, formed once at program load.
struct AppPaths {
    std::filesystem::path data_dir;
    std::filesystem::path home_dir;
    std::filesystem::path log_location_config_file;
    std::filesystem::path local_fallback_log;
    std::filesystem::path local_fallback_action_log;
    std::filesystem::path ou_restrictions_file;
    std::filesystem::path favorite_ous_file;
    std::filesystem::path debug_log_file;
    // How to connect (Kerberos, the unencrypted opt-out); kept apart from config.enc.
    std::filesystem::path connection_settings_file;
    // Whether audit events also go to the system log.
    std::filesystem::path audit_settings_file;

    // The paths of every file for a given data folder and home folder.
    static AppPaths in_folders(const std::filesystem::path& data_dir, const std::filesystem::path& home_dir);
    static AppPaths resolve();
    // Debug-log lines of that copy (files not adopted), for the debug log once it is open.
    std::vector<std::string> load_notes;

    // What happens when the program loads: the paths, then the copy of the
    // three files that are migrated before the main window exists.
    static AppPaths load_program();
};

}  // namespace tavimor
