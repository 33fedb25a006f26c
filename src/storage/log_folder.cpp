#include "storage/log_folder.h"

#include <cstdio>
#include <random>
#include <string>

#include "platform/file_writes.h"

namespace tavimor {

namespace fs = std::filesystem;

bool folder_is_writable(const fs::path& folder) {
    try {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return false;
        // Others write the folder too: the probe gets a name no one can know
        // beforehand and is created only where nothing (not even a link) is.
        std::random_device random;
        for (int attempt = 0; attempt < 8; ++attempt) {
            char tag[17];
            std::snprintf(tag, sizeof tag, "%08x%08x", random(), random());
            const fs::path probe = folder / (".ad_manager_write_test." + std::string(tag) + ".tmp");
            try {
                create_new_file(probe, "write test");
            } catch (const FileExistsError&) {
                continue;
            }
            return fs::remove(probe, ec) && !ec;
        }
        return false;
    } catch (...) {
        return false;
    }
}

}  // namespace tavimor
