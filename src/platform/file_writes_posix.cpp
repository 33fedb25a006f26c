#include "platform/file_writes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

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

// Opens `file` with `flags` (O_NOFOLLOW added) and gives the descriptor,
// refusing a symbolic link and anything but a regular file. With `readable`,
// O_RDWR that is refused is tried again as O_WRONLY, and `readable` tells
// which one it got.
int open_regular(const fs::path& file, int flags, bool* readable = nullptr) {
    // O_NONBLOCK: a FIFO planted under the name must not hold the open; it
    // changes nothing for a regular file.
    flags |= O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(file.c_str(), flags, 0644);
    if (readable) *readable = fd >= 0;
    if (fd < 0 && errno == EACCES && readable) fd = ::open(file.c_str(), (flags & ~O_RDWR) | O_WRONLY, 0644);
    if (fd < 0 && errno == ELOOP) throw std::runtime_error("refused, a symbolic link: '" + file.string() + "'");
    if (fd < 0) throw std::runtime_error(platform::errno_text(errno, file));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error("refused, not a regular file: '" + file.string() + "'");
    }
    return fd;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes it; false with errno set when the close reported an error (a
    // network file system tells of a failed write this late).
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Takes (`type` F_WRLCK) or gives back (F_UNLCK) the shared logs' lock byte.
// An open file description lock where the kernel and the file system have
// them, the classic process lock otherwise (the program logs from one thread).
int lock_byte(int fd, short type, bool& classic) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(SHARED_LOG_LOCK_OFFSET);
    lock.l_len = 1;
    int result = ::fcntl(fd, classic ? F_SETLK : F_OFD_SETLK, &lock);
    if (result != 0 && errno == EINVAL && !classic) {
        classic = true;
        result = ::fcntl(fd, F_SETLK, &lock);
    }
    return result;
}

// Waits for the lock by trying again and again (no signal can bound a
// blocking F_OFD_SETLKW without touching the whole program); false when
// `wait` passed first.
bool lock_within(int fd, std::chrono::milliseconds wait, bool& classic, const fs::path& file) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + wait;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (lock_byte(fd, F_WRLCK, classic) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EACCES) throw std::runtime_error(platform::errno_text(errno, file));
        const auto now = clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::min<clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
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
    Descriptor fd(open_regular(file, O_WRONLY | O_APPEND | (create ? O_CREAT : 0)));
    if (!write_all(fd.get(), data)) throw std::runtime_error(platform::errno_text(errno, file));
    if (!fd.close()) throw std::runtime_error(platform::errno_text(errno, file));
}

void append_shared_log(const fs::path& file, const std::string& header, const std::string& rows,
                       const std::string& line_end, std::chrono::milliseconds lock_wait) {
    // O_CREAT without O_EXCL: whoever creates the file, the header is decided
    // under the lock, by the file's size. Read access for the look at the last
    // byte; a share that lets writers append but not read still gets rows.
    bool readable = false;
    Descriptor fd(open_regular(file, O_RDWR | O_APPEND | O_CREAT, &readable));
    bool classic = false;
    if (!lock_within(fd.get(), lock_wait, classic, file))
        throw std::runtime_error("locked by another writer for more than " + std::to_string(lock_wait.count()) +
                                 " ms: '" + file.string() + "'");
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw std::runtime_error(platform::errno_text(errno, file));
    std::string data;
    if (st.st_size == 0) {
        data = header;
    } else if (readable) {
        char last = '\n';
        if (::pread(fd.get(), &last, 1, st.st_size - 1) != 1)
            throw std::runtime_error(platform::errno_text(errno, file));
        if (last != '\n') data = line_end;
    }
    data += rows;
    if (!write_all(fd.get(), data)) throw std::runtime_error(platform::errno_text(errno, file));
    // Closing gives the lock back too; giving it back first lets the next
    // writer in before the close's round trip to the server.
    lock_byte(fd.get(), F_UNLCK, classic);
    if (!fd.close()) throw std::runtime_error(platform::errno_text(errno, file));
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
