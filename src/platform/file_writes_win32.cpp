#include "platform/file_writes.h"

#include <windows.h>
// after windows.h
#include <aclapi.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/win32_text.h"

namespace tavimor {

namespace fs = std::filesystem;

namespace {

// "[WinError 5] Access is denied: 'C:\x'", as the system tells it.
[[noreturn]] void raise(DWORD code, const fs::path& path) {
    const auto name = path.u8string();
    throw std::runtime_error("[WinError " + std::to_string(code) + "] " + win32::error_text(code) + ": '" +
                             std::string(name.begin(), name.end()) + "'");
}

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    bool close() {
        if (!valid()) return true;
        const bool ok = CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE h_;
};

// Writes all of `data`; false with the last error set when a write fails.
// `at_end`: every piece goes to the end of the file as it then is (the
// offset of all ones), which the server of a share honours too.
bool write_all(HANDLE file, const std::string& data, bool at_end = false) {
    size_t done = 0;
    while (done < data.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
        DWORD written = 0;
        OVERLAPPED end{};
        end.Offset = end.OffsetHigh = 0xFFFFFFFF;
        if (!WriteFile(file, data.data() + done, chunk, &written, at_end ? &end : nullptr)) return false;
        done += written;
    }
    return true;
}

// Opens `file` with `access` (creating it when `create`), never through a
// reparse point, and refuses anything but a regular file on a disk.
HANDLE open_regular(const fs::path& file, DWORD access, bool create) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target;
    // the attributes then tell a link (or a folder, a device) from a file.
    HANDLE h = CreateFileW(
        file.c_str(), access | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) raise(GetLastError(), file);
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
        CloseHandle(h);
        const auto name = file.u8string();
        throw std::runtime_error("refused, not a regular file: '" + std::string(name.begin(), name.end()) + "'");
    }
    return h;
}

// The shared logs' lock byte (see SHARED_LOG_LOCK_OFFSET) as LockFileEx wants it.
OVERLAPPED lock_place() {
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>(SHARED_LOG_LOCK_OFFSET & 0xFFFFFFFFu);
    place.OffsetHigh = static_cast<DWORD>(SHARED_LOG_LOCK_OFFSET >> 32);
    return place;
}

// Tries the lock again and again until `wait` has passed; false then.
bool lock_within(HANDLE h, std::chrono::milliseconds wait, const fs::path& file) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + wait;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        OVERLAPPED place = lock_place();
        if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place)) return true;
        const DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) raise(error, file);
        const auto now = clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::min<clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

// A security descriptor whose protected DACL (nothing inherited from the
// folder) grants full access to the user running the program, and to no one else.
class OwnerOnly {
public:
    OwnerOnly() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user_.resize(size);
        const bool got = size && GetTokenInformation(token, TokenUser, user_.data(), size, &size);
        CloseHandle(token);
        if (!got) return;
        PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
        acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
        auto* acl = reinterpret_cast<ACL*>(acl_.data());
        ok_ = InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) &&
              AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
              InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
              SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
              SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
        attributes_ = {sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
    }
    // Nothing when the user's identity could not be read: the caller refuses
    // to write a secret with the folder's inherited permissions.
    SECURITY_ATTRIBUTES* attributes() { return ok_ ? &attributes_ : nullptr; }

private:
    std::vector<unsigned char> user_;
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool ok_ = false;
};

// FileRenameInfoEx (Windows 10 1709), which mingw's headers only name for newer targets.
constexpr auto RENAME_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Renames the open file `h` to `target`, replacing it, with POSIX semantics;
// false where the system or the file system does not offer that.
bool rename_replacing(HANDLE h, const fs::path& target) {
    const std::wstring name = fs::absolute(target).wstring();
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), info->FileName);
    return SetFileInformationByHandle(h, RENAME_INFO_EX, info, static_cast<DWORD>(buffer.size()));
}

}  // namespace

void append_to_file(const fs::path& file, const std::string& data, bool create) {
    // FILE_APPEND_DATA alone: every write lands at the end of the file, also
    // when other computers append to the same shared log at the same time.
    Handle h(CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) raise(GetLastError(), file);
    if (!write_all(h.get(), data)) raise(GetLastError(), file);
    if (!h.close()) raise(GetLastError(), file);
}

void append_to_regular_file(const fs::path& file, const std::string& data, bool create) {
    Handle h(open_regular(file, FILE_APPEND_DATA, create));
    if (!write_all(h.get(), data)) raise(GetLastError(), file);
    if (!h.close()) raise(GetLastError(), file);
}

void append_shared_log(const fs::path& file, const std::string& header, const std::string& rows,
                       const std::string& line_end, std::chrono::milliseconds lock_wait) {
    // OPEN_ALWAYS: whoever creates the file, the header is decided under the
    // lock, by the file's size. Read access: LockFileEx needs it (append
    // access alone is not enough), and the look at the last byte.
    Handle h(open_regular(file, FILE_READ_DATA | FILE_APPEND_DATA, true));
    if (!lock_within(h.get(), lock_wait, file)) {
        const auto name = file.u8string();
        throw std::runtime_error("locked by another writer for more than " + std::to_string(lock_wait.count()) +
                                 " ms: '" + std::string(name.begin(), name.end()) + "'");
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h.get(), &size)) raise(GetLastError(), file);
    std::string data;
    if (size.QuadPart == 0) {
        data = header;
    } else {
        char last = '\n';
        DWORD read = 0;
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>((size.QuadPart - 1) & 0xFFFFFFFF);
        at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
        if (!ReadFile(h.get(), &last, 1, &read, &at) || read != 1) raise(GetLastError(), file);
        if (last != '\n') data = line_end;
    }
    data += rows;
    if (!write_all(h.get(), data, true)) raise(GetLastError(), file);
    OVERLAPPED place = lock_place();
    UnlockFileEx(h.get(), 0, 1, 0, &place);
    if (!h.close()) raise(GetLastError(), file);
}

void create_new_file(const fs::path& file, const std::string& content) {
    Handle h(CreateFileW(file.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
            try {
                raise(error, file);
            } catch (const std::runtime_error& e) {
                throw FileExistsError(e.what());
            }
        }
        raise(error, file);
    }
    bool ok = write_all(h.get(), content);
    DWORD error = ok ? 0 : GetLastError();
    if (!h.close() && ok) {
        ok = false;
        error = GetLastError();
    }
    if (!ok) {
        DeleteFileW(file.c_str());
        raise(error, file);
    }
}

void replace_file_atomically(const fs::path& file, const std::string& content, unsigned mode) {
    const fs::path temp = file.wstring() + L".tmp";
    // A mode with no rights for group and others (0600) marks a secret.
    OwnerOnly owner_only;
    SECURITY_ATTRIBUTES* security = nullptr;
    if ((mode & 077) == 0) {
        security = owner_only.attributes();
        if (!security) raise(ERROR_ACCESS_DENIED, temp);
    }
    Handle h(
        CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, 0, security, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) raise(GetLastError(), temp);
    if (!write_all(h.get(), content) || !FlushFileBuffers(h.get())) {
        const DWORD error = GetLastError();
        h.close();
        DeleteFileW(temp.c_str());
        raise(error, temp);
    }
    // POSIX rename semantics (Windows 10 1709 and later on NTFS): the new file
    // takes the name even while readers that share delete access hold the old
    // one, and they keep reading what they opened.
    if (rename_replacing(h.get(), file)) {
        if (!h.close()) raise(GetLastError(), file);
        return;
    }
    if (!h.close()) {
        const DWORD error = GetLastError();
        DeleteFileW(temp.c_str());
        raise(error, temp);
    }
    // Elsewhere the classic replace, which fails while anyone holds the old file open.
    if (!MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        DeleteFileW(temp.c_str());
        raise(error, file);
    }
}

void create_owner_only_file(const fs::path& file, const std::string& content) {
    OwnerOnly owner_only;
    if (!owner_only.attributes()) raise(ERROR_ACCESS_DENIED, file);
    Handle h(CreateFileW(file.c_str(), GENERIC_WRITE, 0, owner_only.attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr));
    if (!h.valid()) raise(GetLastError(), file);
    bool ok = write_all(h.get(), content);
    DWORD error = ok ? 0 : GetLastError();
    if (!h.close() && ok) {
        ok = false;
        error = GetLastError();
    }
    if (!ok) {
        DeleteFileW(file.c_str());
        raise(error, file);
    }
}

}  // namespace tavimor
