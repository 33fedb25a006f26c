#include "platform/file_writes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/platform.h"

namespace tavimor {

namespace fs = std::filesystem;

namespace {

// Writes all of `data` to `fd`; false with errno set when a write fails.
bool write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void append_to_file(const fs::path& file, const std::string& data, bool create) {
    int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0);
    int fd = ::open(file.c_str(), flags, 0644);
    if (fd < 0) throw std::runtime_error(platform::errno_text(errno, file));
    if (!write_all(fd, data)) {
        int err = errno;
        ::close(fd);
        throw std::runtime_error(platform::errno_text(err, file));
    }
    if (::close(fd) != 0) throw std::runtime_error(platform::errno_text(errno, file));
}

void append_to_regular_file(const fs::path& file, const std::string& data, bool create) {
    // O_NONBLOCK: a FIFO planted under the name must not hold the write; it
    // changes nothing for a regular file.
    int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0);
    int fd = ::open(file.c_str(), flags, 0644);
    if (fd < 0 && errno == ELOOP) throw std::runtime_error("refused, a symbolic link: '" + file.string() + "'");
    if (fd < 0) throw std::runtime_error(platform::errno_text(errno, file));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error("refused, not a regular file: '" + file.string() + "'");
    }
    if (!write_all(fd, data)) {
        int err = errno;
        ::close(fd);
        throw std::runtime_error(platform::errno_text(err, file));
    }
    if (::close(fd) != 0) throw std::runtime_error(platform::errno_text(errno, file));
}

void create_new_file(const fs::path& file, const std::string& content) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) throw FileExistsError(platform::errno_text(errno, file));
    if (fd < 0) throw std::runtime_error(platform::errno_text(errno, file));
    bool ok = write_all(fd, content);
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(file.c_str());
        throw std::runtime_error(platform::errno_text(err, file));
    }
}

void replace_file_atomically(const fs::path& file, const std::string& content, unsigned mode) {
    const fs::path temp = file.string() + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error(platform::errno_text(errno, temp));
    if (!write_all(fd, content)) {
        int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        throw std::runtime_error(platform::errno_text(err, temp));
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        throw std::runtime_error(platform::errno_text(err, temp));
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        throw std::runtime_error(platform::errno_text(err, file));
    }
}

void create_owner_only_file(const fs::path& file, const std::string& content) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error(platform::errno_text(errno, file));
    bool ok = write_all(fd, content);
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(file.c_str());
        throw std::runtime_error(platform::errno_text(err, file));
    }
}

}  // namespace tavimor
