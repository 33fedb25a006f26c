#pragma once
// The program's low-level file writes. A Windows build swaps
// file_writes_posix.cpp for its own file. Each throws std::runtime_error with
// the system's text (see platform::errno_text) when it fails.
#include <filesystem>
#include <string>

namespace tavimor {

// Appends all of `data` with one write at the end of the file, creating the
// file (0644 less the umask) when `create` is set.
void append_to_file(const std::filesystem::path& file, const std::string& data, bool create);

// Replaces `file` with `content` atomically (written beside, then renamed), so a
// failed save leaves the previous content. A new file gets `mode` (less the umask).
void replace_file_atomically(const std::filesystem::path& file, const std::string& content, unsigned mode = 0644);

// Creates `file`, which must not exist yet, readable and writable by its owner
// only, holding `content`; nothing is left behind when the write fails.
void create_owner_only_file(const std::filesystem::path& file, const std::string& content);

}  // namespace tavimor
