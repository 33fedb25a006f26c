#pragma once
// The program's low-level file writes. A Windows build swaps
// file_writes_posix.cpp for its own file. Each throws std::runtime_error with
// the system's text (see platform::errno_text) when it fails.
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tavimor {

// Appends all of `data` with one write at the end of the file, creating the
// file (0644 less the umask) when `create` is set.
void append_to_file(const std::filesystem::path& file, const std::string& data, bool create);

// As append_to_file, for a file in a folder that others write too (the shared
// log folder): a symbolic link there (Windows: a reparse point) is never
// followed, and anything but a regular file is refused, so that another
// writer cannot point the row at the operator's own files.
void append_to_regular_file(const std::filesystem::path& file, const std::string& data, bool create);

// Creates `file`, which must not exist yet (a symbolic link of that name counts
// as existing and is left alone), holding `content`. Throws FileExistsError
// when the name was taken.
struct FileExistsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
void create_new_file(const std::filesystem::path& file, const std::string& content);

// Replaces `file` with `content` atomically (written beside, then renamed), so a
// failed save leaves the previous content. A new file gets `mode` (less the umask).
void replace_file_atomically(const std::filesystem::path& file, const std::string& content, unsigned mode = 0644);

// Creates `file`, which must not exist yet, readable and writable by its owner
// only, holding `content`; nothing is left behind when the write fails.
void create_owner_only_file(const std::filesystem::path& file, const std::string& content);

}  // namespace tavimor
