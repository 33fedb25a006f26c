#pragma once
// The program's low-level file writes. A Windows build swaps
// file_writes_posix.cpp for its own file. Each throws std::runtime_error with
// the system's text (see platform::errno_text) when it fails.
#include <chrono>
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

// Appends `rows` to a log file that many copies of the program, on many
// computers, write at once (the shared log folder, often an SMB share),
// creating the file when it is missing. Every writer takes the same exclusive
// byte-range lock for its one write (Linux: an open file description lock;
// Windows: LockFileEx), so that between the look at the file's end and the
// write nobody else writes. Under the lock `header` goes first when the file
// is empty, and `line_end` first when the file does not end with a line feed
// (a row cut short, a line of another tool), so the new row is never glued to
// it. Waits at most `lock_wait` for the lock, then throws. As
// append_to_regular_file, a link is never followed and anything but a regular
// file is refused.
void append_shared_log(const std::filesystem::path& file, const std::string& header, const std::string& rows,
                       const std::string& line_end, std::chrono::milliseconds lock_wait);

// The byte the shared logs' writers lock: far beyond any data, so that a
// reader of the file (or a writer that locks nothing) is never held up by it,
// also where locks are mandatory (Windows). Linux and Windows writers lock
// the same byte and so exclude each other on one share.
inline constexpr unsigned long long SHARED_LOG_LOCK_OFFSET = 1ull << 62;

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
