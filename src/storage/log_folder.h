#pragma once
#include <filesystem>

namespace tavimor {

// Proves that the folder can be written: creates it (with its parents),
// creates a new ".ad_manager_write_test.{random}.tmp" with "write test" and
// deletes it again.
bool folder_is_writable(const std::filesystem::path& folder);

}  // namespace tavimor
