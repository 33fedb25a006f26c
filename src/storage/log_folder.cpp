#include "storage/log_folder.h"

#include <fstream>

namespace tavimor {

namespace fs = std::filesystem;

bool folder_is_writable(const fs::path& folder) {
    try {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return false;
        const fs::path probe = folder / ".ad_manager_write_test.tmp";
        {
            std::ofstream out(probe, std::ios::binary | std::ios::trunc);
            if (!out) return false;
            out << "write test";
            out.close();
            if (!out) return false;
        }
        return fs::remove(probe, ec) && !ec;
    } catch (...) {
        return false;
    }
}

}  // namespace tavimor
