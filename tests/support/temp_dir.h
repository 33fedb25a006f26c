/*
 * Gives a test its own folder on disk for as long as a TempDir lives, with helpers that read and
 * write whole files in binary mode.
 */
#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#ifdef _WIN32
#include <random>
#else
#include <unistd.h>
#endif

namespace tavimor::testing {

// A fresh folder below the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir() {
#ifdef _WIN32
        // No mkdtemp: a random name, created only when it does not exist yet.
        std::random_device random;
        for (int attempt = 0; path_.empty() && attempt < 100; ++attempt) {
            auto candidate = std::filesystem::temp_directory_path() / ("tavimor-test-" + std::to_string(random()));
            // False means the name is already taken, so the loop draws another rather than adopt a
            // folder the destructor would delete.
            if (std::filesystem::create_directory(candidate)) path_ = candidate;
        }
#else
        // Not const, because mkdtemp writes the chosen name over the X's in this buffer.
        std::string pattern = (std::filesystem::temp_directory_path() / "tavimor-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
#endif
    }
    ~TempDir() {
        std::error_code ec;
        // Gives back owner rights a test may have removed, which would block the deletion; errors
        // land in ec, so nothing throws here.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty string, just like an empty one.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

}  // namespace tavimor::testing
