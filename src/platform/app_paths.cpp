/*
 * Works out where the program's local files live and brings files from older places into the data
 * folder. load_program is the start-up path: resolve picks the folders and forms the paths, then
 * migrate_legacy_file runs for three of them. Each migration goes through the candidate places in
 * order, reads the file under strict checks and creates the new one, and it leaves an existing
 * target alone. Failures do not stop start-up; refused files leave a line in load_notes instead.
 */
#include "platform/app_paths.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/file_writes.h"
#include "platform/platform.h"

namespace tavimor {

namespace fs = std::filesystem;

// Only forms the path: with LOCALAPPDATA set to /tmp/x the answer is /tmp/x/Tavimor, whether or
// not it exists.
fs::path preferred_app_data_dir() {
    // LOCALAPPDATA first, as on Windows (the tests and the demo set it too).
    fs::path base = platform::env_path("LOCALAPPDATA").value_or(platform::user_data_home());
    return base / "Tavimor";
}

fs::path get_app_data_dir() {
    const fs::path folder = preferred_app_data_dir();
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The second test catches a path that exists but is no folder. The fallback is the home folder
    // itself, with no "Tavimor" below it.
    if (ec || !fs::is_directory(folder, ec)) return platform::home_dir();
    return folder;
}

std::vector<fs::path> legacy_file_candidates(const std::string& file_name) {
    // The compiled program has no main code file apart from the executable,
    // so the executable's folder stands for both of the older places.
    std::vector<fs::path> places;
    if (auto exe = platform::program_path()) places.push_back(exe->parent_path() / file_name);
    // With an error code the call does not throw when the working directory has been deleted; that
    // place is just left out.
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (!ec) places.push_back(cwd / file_name);
    return places;
}

namespace {

// The whole content of a legacy `file` when it may be adopted; otherwise
// nothing, with the reason in `refusal` (empty when there is simply no file).
std::optional<std::string> read_legacy_file(const fs::path& file, std::string& refusal) {
#ifdef _WIN32
    std::error_code ec;
    // A missing file returns with refusal still empty, which tells the caller to skip it without a
    // note.
    if (!fs::exists(fs::symlink_status(file, ec))) return std::nullopt;
    if (!fs::is_regular_file(file, ec)) {
        refusal = "not a regular file";
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open");
    std::string content((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) throw std::runtime_error("cannot read");
    return content;
#else
    // The checks are made on the opened file, so that it cannot be swapped between check and read.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps a FIFO without a
    // writer from hanging start-up.
    if (fd < 0) {
        // errno is saved first because the lstat call below may overwrite it. If lstat fails too,
        // refusal stays empty and the place counts as having no file.
        const int error = errno;
        struct stat st {};
        if (::lstat(file.c_str(), &st) == 0)
            refusal = S_ISLNK(st.st_mode) ? "a symbolic link" : platform::errno_text(error, file);
        return std::nullopt;
    }
    // Closes the descriptor on each way out from here, the throws included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw std::runtime_error(platform::errno_text(errno, file));
    // The mask 022 picks the write bits of group and others: mode 0664 leaves 020 and is refused,
    // mode 0644 leaves 0 and passes.
    if (!S_ISREG(st.st_mode)) refusal = "not a regular file";
    else if (st.st_uid != ::geteuid()) refusal = "owned by another user (uid " + std::to_string(st.st_uid) + ")";
    else if (st.st_mode & 022) refusal = "writable by group or others";
    if (!refusal.empty()) return std::nullopt;
    std::string content;
    char buffer[8192];
    // A read may return fewer bytes than asked for, so the loop goes on until it returns 0; a call
    // interrupted by a signal is repeated.
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error(platform::errno_text(errno, file));
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    return content;
#endif
}

}  // namespace

void migrate_legacy_file(const std::string& file_name, const fs::path& new_path, bool owner_only,
                         const std::function<void(const std::string&)>& debug_log) {
    try {
        std::error_code ec;
        // symlink_status does not follow links, so even a dangling link at new_path counts as
        // existing and stops the copy.
        if (fs::exists(fs::symlink_status(new_path, ec))) return;
        const fs::path target = fs::absolute(new_path, ec);
        for (const auto& place : legacy_file_candidates(file_name)) {
            std::error_code pec;
            // When the program runs from its data folder, a candidate can be the target itself.
            // Both sides are made absolute so that the comparison works.
            if (fs::absolute(place, pec) == target) continue;
            std::optional<std::string> content;
            // Declared inside the loop, so a refusal from one place cannot carry over to the next.
            std::string refusal;
            try {
                content = read_legacy_file(place, refusal);
            } catch (const std::exception&) {
                // A read error passes on to the next place without a note; only a refusal is
                // reported.
                continue;
            }
            if (!content) {
                if (!refusal.empty() && debug_log)
                    debug_log("_migrate_legacy_file: not adopting " + place.string() + ": " + refusal);
                continue;
            }
            try {
                if (owner_only) create_owner_only_file(new_path, *content);
                else create_new_file(new_path, *content);
                // The first successful copy ends the search, so the order of the candidates
                // decides which file wins.
                return;
            } catch (const std::exception&) {
                continue;  // nothing is left behind by a failed create
            }
        }
    } catch (...) {
        // Nothing is ever reported to the operator: start-up goes on without the old file.
    }
}

// Not free of side effects: get_app_data_dir creates the data folder if it can.
AppPaths AppPaths::resolve() { return in_folders(get_app_data_dir(), platform::home_dir()); }

// Joins names to the two folders without touching the disk. The two fallback logs go to the home
// folder, the other files to the data folder.
AppPaths AppPaths::in_folders(const fs::path& data_dir, const fs::path& home_dir) {
    AppPaths p;
    p.data_dir = data_dir;
    p.home_dir = home_dir;
    p.log_location_config_file = p.data_dir / "log_location.cfg";
    p.local_fallback_log = p.home_dir / "ad_manager_usage_fallback.csv";
    p.local_fallback_action_log = p.home_dir / "ad_manager_action_fallback.csv";
    p.ou_restrictions_file = p.data_dir / "ou_restrictions.json";
    p.favorite_ous_file = p.data_dir / "favorite_ous.json";
    p.debug_log_file = p.data_dir / "tavimor_debug.log";
    p.connection_settings_file = p.data_dir / "connection_settings.json";
    p.audit_settings_file = p.data_dir / "audit_settings.json";
    return p;
}

AppPaths AppPaths::load_program() {
    AppPaths p = resolve();
    // The notes are kept in p, which the lambda holds by reference, so it must not be used after
    // this function returns.
    auto note = [&p](const std::string& line) { p.load_notes.push_back(line); };
    migrate_legacy_file("log_location.cfg", p.log_location_config_file, false, note);
    migrate_legacy_file("ou_restrictions.json", p.ou_restrictions_file, false, note);
    migrate_legacy_file("favorite_ous.json", p.favorite_ous_file, false, note);
    return p;
}

}  // namespace tavimor
