#include "platform/app_paths.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/file_writes.h"
#include "platform/platform.h"

namespace tavimor {

namespace fs = std::filesystem;

fs::path preferred_app_data_dir() {
    // LOCALAPPDATA first, as on Windows (the tests and the demo set it too).
    fs::path base = platform::env_path("LOCALAPPDATA").value_or(platform::user_data_home());
    return base / "Tavimor";
}

fs::path get_app_data_dir() {
    const fs::path folder = preferred_app_data_dir();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) return platform::home_dir();
    return folder;
}

std::vector<fs::path> _legacy_file_candidates(const std::string& file_name) {
    // The compiled program has no main code file apart from the executable,
    // so the executable's folder stands for both of the older places.
    std::vector<fs::path> places;
    if (auto exe = platform::program_path()) places.push_back(exe->parent_path() / file_name);
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (!ec) places.push_back(cwd / file_name);
    return places;
}

namespace {

// The whole content of `file`; throws when it cannot be read.
std::string read_whole_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open");
    std::string content((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) throw std::runtime_error("cannot read");
    return content;
}

}  // namespace

void migrate_legacy_file(const std::string& file_name, const fs::path& new_path, bool owner_only) {
    try {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(new_path, ec))) return;
        const fs::path target = fs::absolute(new_path, ec);
        for (const auto& place : _legacy_file_candidates(file_name)) {
            std::error_code pec;
            if (!fs::is_regular_file(place, pec)) continue;
            if (fs::absolute(place, pec) == target) continue;
            if (owner_only) {
                try {
                    create_owner_only_file(new_path, read_whole_file(place));
                    return;
                } catch (const std::exception&) {
                    continue;  // nothing is left behind by a failed create
                }
            }
            if (fs::copy_file(place, new_path, fs::copy_options::none, pec) && !pec) return;
            fs::remove(new_path, pec);  // drop a partial copy before the next place is tried
        }
    } catch (...) {
        // Nothing is ever reported: start-up goes on without the old file.
    }
}

AppPaths AppPaths::resolve() { return in_folders(get_app_data_dir(), platform::home_dir()); }

AppPaths AppPaths::in_folders(const fs::path& data_dir, const fs::path& home_dir) {
    AppPaths p;
    p.data_dir = data_dir;
    p.home_dir = home_dir;
    p.LOG_LOCATION_CONFIG_FILE = p.data_dir / "log_location.cfg";
    p.LOCAL_FALLBACK_LOG = p.home_dir / "ad_manager_usage_fallback.csv";
    p.LOCAL_FALLBACK_ACTION_LOG = p.home_dir / "ad_manager_action_fallback.csv";
    p.OU_RESTRICTIONS_FILE = p.data_dir / "ou_restrictions.json";
    p.FAVORITE_OUS_FILE = p.data_dir / "favorite_ous.json";
    p.DEBUG_LOG_FILE = p.data_dir / "tavimor_debug.log";
    p.CONNECTION_SETTINGS_FILE = p.data_dir / "connection_settings.json";
    return p;
}

AppPaths AppPaths::load_program() {
    AppPaths p = resolve();
    migrate_legacy_file("log_location.cfg", p.LOG_LOCATION_CONFIG_FILE);
    migrate_legacy_file("ou_restrictions.json", p.OU_RESTRICTIONS_FILE);
    migrate_legacy_file("favorite_ous.json", p.FAVORITE_OUS_FILE);
    return p;
}

}  // namespace tavimor
