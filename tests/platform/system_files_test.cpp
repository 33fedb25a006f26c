// What the operating system answers and the low-level file writes, on each
// system's own calls: the data folder rule, the profile's code page, atomic
// replace onto a file that is being read, and owner-only secret files.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/app_paths.h"
#include "platform/file_writes.h"
#include "platform/platform.h"
#include "support/temp_dir.h"
#include "support/under_wine.h"

#ifdef _WIN32
#include <aclapi.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace tavimor;
using namespace tavimor::testing;
namespace fs = std::filesystem;

namespace {

// Sets (or with nothing, removes) an environment variable for the test's lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<fs::path>& value) : name_(name), saved_(platform::env_path(name)) {
        set(value);
    }
    ~ScopedEnv() { set(saved_); }

private:
    void set(const std::optional<fs::path>& value) {
#ifdef _WIN32
        const std::wstring name(name_.begin(), name_.end());
        SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
#else
        if (value) setenv(name_.c_str(), value->c_str(), 1);
        else unsetenv(name_.c_str());
#endif
    }
    std::string name_;
    std::optional<fs::path> saved_;
};

// The profile's text in the code page the tests expect: on Linux the UTF-8 locale.
class CodePageLocale {
public:
    CodePageLocale() {
#ifndef _WIN32
        saved_ = std::setlocale(LC_CTYPE, nullptr);
        std::setlocale(LC_CTYPE, "C.UTF-8");
#endif
    }
    ~CodePageLocale() {
#ifndef _WIN32
        std::setlocale(LC_CTYPE, saved_.c_str());
#endif
    }

private:
    std::string saved_;
};

}  // namespace

TEST(SystemFolders, DataFolderFollowsLocalAppDataElseTheSystemsPerUserFolder) {
    TempDir dir;
    // A name outside any ANSI code page: the folder must be exactly this one.
    const fs::path local = dir.path() / fs::path(u8"J\u00fcrgen \u6f22\u5b57");
    {
        ScopedEnv env("LOCALAPPDATA", local);
        EXPECT_EQ(preferred_app_data_dir(), local / "Tavimor");
        EXPECT_EQ(get_app_data_dir(), local / "Tavimor");
        EXPECT_TRUE(fs::is_directory(local / "Tavimor"));
    }
    ScopedEnv unset("LOCALAPPDATA", std::nullopt);
    const fs::path fallback = platform::user_data_home();
    EXPECT_TRUE(fallback.is_absolute()) << fallback;
    EXPECT_EQ(preferred_app_data_dir(), fallback / "Tavimor");
#ifdef _WIN32
    EXPECT_EQ(fallback.filename(), "Local") << fallback;  // the known folder ...\AppData\Local
#endif
}

TEST(SystemFolders, NamesAndProgramPath) {
    EXPECT_TRUE(platform::host_name().has_value());
#ifdef _WIN32
    // With none of the variables set, the account the program runs as.
    ScopedEnv a("LOGNAME", std::nullopt), b("USER", std::nullopt), c("LNAME", std::nullopt),
        d("USERNAME", std::nullopt);
    const auto login = platform::login_name();
    ASSERT_TRUE(login.has_value());
    EXPECT_FALSE(login->empty());
#endif
    const auto exe = platform::program_path();
    ASSERT_TRUE(exe.has_value());
    EXPECT_TRUE(fs::is_regular_file(*exe)) << *exe;
    EXPECT_EQ(exe->stem(), "unit_tests");
}

TEST(SystemFolders, OnlyWebAddressesAreOpened) {
    for (const char* refused : {"C:\\Windows\\System32\\calc.exe", "file:///etc/passwd", "calc", "", "javascript:x"})
        EXPECT_FALSE(platform::open_web_address(refused)) << refused;
}

TEST(SystemCodePage, ProfileLineRoundTripsThroughTheFile) {
    CodePageLocale locale;
    TempDir dir;
    const std::string line = "dc1.example.com|DC=example,DC=com|EXAMPLE\\J\xc3\xbcrgen|gAAAAABtoken==";
    const auto bytes = platform::to_code_page(line);
    ASSERT_TRUE(bytes.has_value());
#ifdef _WIN32
    if (GetACP() == 1252) {
        EXPECT_EQ(bytes->size(), line.size() - 1);  // "ü" is the one byte 0xFC there
    }
#endif
    replace_file_atomically(dir / "config.enc", *bytes, 0600);
    EXPECT_EQ(platform::from_code_page(read_file(dir / "config.enc")), line);
    EXPECT_EQ(platform::to_code_page(""), "");
}

TEST(SystemCodePage, CharactersTheCodePageLacksAreRefusedNotReplaced) {
    CodePageLocale locale;
    EXPECT_EQ(platform::to_code_page("bad \xff utf-8"), std::nullopt);
#ifdef _WIN32
    const UINT page = GetACP();
    if (page == CP_UTF8) GTEST_SKIP() << "the ANSI code page is UTF-8, which holds every character";
    // Not in any single-byte Western code page; a best-fit "?" must not be written instead.
    EXPECT_EQ(platform::to_code_page("\xe2\x98\x83 snowman"), std::nullopt);
#else
    EXPECT_EQ(platform::from_code_page("\xff\xfe"), std::nullopt);  // not UTF-8
#endif
}

TEST(SystemFileWrites, AppendAddsRowsAndNeedsTheFileUnlessCreating) {
    TempDir dir;
    const fs::path log = dir / "action_log.csv";
    EXPECT_THROW(append_to_file(log, "a\n", false), std::runtime_error);
    append_to_file(log, "a\n", true);
    append_to_file(log, "b\n", false);
    EXPECT_EQ(read_file(log), "a\nb\n");
    try {
        append_to_file(dir / "missing.csv", "x", false);
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("missing.csv"), std::string::npos) << e.what();
    }
}

namespace {

// Another holder of the shared logs' lock byte, as another copy of the
// program holds it while it writes (Windows: another handle's LockFileEx;
// Linux: another open file description's lock).
class OtherWriter {
public:
    explicit OtherWriter(const fs::path& file) {
#ifdef _WIN32
        handle_ = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        OVERLAPPED place{};
        place.OffsetHigh = static_cast<DWORD>(SHARED_LOG_LOCK_OFFSET >> 32);
        locked_ = handle_ != INVALID_HANDLE_VALUE &&
                  LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place);
#else
        fd_ = open(file.c_str(), O_RDWR | O_CLOEXEC);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = static_cast<off_t>(SHARED_LOG_LOCK_OFFSET);
        lock.l_len = 1;
        locked_ = fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &lock) == 0;
#endif
    }
    ~OtherWriter() {
#ifdef _WIN32
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
#else
        if (fd_ >= 0) close(fd_);
#endif
    }
    bool locked() const { return locked_; }

private:
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
#endif
    bool locked_ = false;
};

}  // namespace

// The shared logs' append: the header only into an empty file, a new line
// after a last line without its end, and a bounded wait for the lock.
TEST(SharedLogAppend, HeaderOnlyWhenEmptyNewLineAfterACutRowAndABoundedWait) {
    TempDir dir;
    const fs::path log = dir / "action_log.csv";
    const auto wait = std::chrono::milliseconds(100);
    append_shared_log(log, "H\r\n", "a\r\n", "\r\n", wait);
    append_shared_log(log, "H\r\n", "b\r\n", "\r\n", wait);
    EXPECT_EQ(read_file(log), "H\r\na\r\nb\r\n");
    write_file(log, "H\r\ncut sho");
    append_shared_log(log, "H\r\n", "c\r\n", "\r\n", wait);
    EXPECT_EQ(read_file(log), "H\r\ncut sho\r\nc\r\n");
    write_file(log, "");
    append_shared_log(log, "H\r\n", "d\r\n", "\r\n", wait);
    EXPECT_EQ(read_file(log), "H\r\nd\r\n");
    {
        OtherWriter other(log);
        ASSERT_TRUE(other.locked());
        try {
            append_shared_log(log, "H\r\n", "e\r\n", "\r\n", wait);
            ADD_FAILURE() << "written past another writer's lock";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("locked by another writer for more than 100 ms: '"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(read_file(log), "H\r\nd\r\n");
    }
    append_shared_log(log, "H\r\n", "f\r\n", "\r\n", wait);
    EXPECT_EQ(read_file(log), "H\r\nd\r\nf\r\n");
}

TEST(SystemFileWrites, ReplaceOntoAFileBeingReadByTheProgram) {
    TempDir dir;
    const fs::path file = dir / "favorite_ous.json";
    write_file(file, "old");
#ifdef _WIN32
    if (under_wine())
        GTEST_SKIP() << "Wine replaces no file that is open, not even one opened with delete sharing; "
                        "Windows 10 does with its POSIX rename";
    // The program's own readers share delete access, as Windows needs for a
    // rename onto an open file.
    HANDLE reader = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    replace_file_atomically(file, "new");
    char buffer[8] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(reader, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "old");  // the open reader keeps what it opened
    CloseHandle(reader);
#else
    std::ifstream reader(file);
    replace_file_atomically(file, "new");
    std::string held;
    reader >> held;
    EXPECT_EQ(held, "old");
#endif
    EXPECT_EQ(read_file(file), "new");
    EXPECT_FALSE(fs::exists(dir / "favorite_ous.json.tmp"));
}

#ifdef _WIN32
TEST(SystemFileWrites, ReplaceRefusedByAnotherProgramsLockKeepsTheOldFile) {
    TempDir dir;
    const fs::path file = dir / "ou_restrictions.json";
    write_file(file, "old");
    // Another program holding the file without delete sharing.
    HANDLE other = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    try {
        replace_file_atomically(file, "new");
        ADD_FAILURE() << "replaced a file another program holds without delete sharing";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("ou_restrictions.json"), std::string::npos) << e.what();
    }
    CloseHandle(other);
    EXPECT_EQ(read_file(file), "old");
    EXPECT_FALSE(fs::exists(dir / "ou_restrictions.json.tmp"));
}
#endif

namespace {

// Whether `file` can be read and written by its owner alone.
void expect_owner_only(const fs::path& file) {
#ifdef _WIN32
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &descriptor),
              ERROR_SUCCESS);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the folder's permissions are inherited";
    ASSERT_NE(dacl, nullptr) << "no DACL: everyone has access";
    ASSERT_EQ(dacl->AceCount, 1);
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace->Mask & FILE_GENERIC_READ, static_cast<DWORD>(FILE_GENERIC_READ));

    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string user(size, '\0');
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
    CloseHandle(token);
    EXPECT_TRUE(EqualSid(reinterpret_cast<PSID>(&ace->SidStart), reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid))
        << "the one entry is not the current user's";
    LocalFree(descriptor);
#else
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

}  // namespace

TEST(SystemFileWrites, SecretFilesAreTheOwnersAlone) {
    TempDir dir;
    const fs::path key = dir / "secret.key";
    create_owner_only_file(key, "key-bytes");
    EXPECT_EQ(read_file(key), "key-bytes");
    // Never over an existing file.
    EXPECT_THROW(create_owner_only_file(key, "other"), std::runtime_error);
    EXPECT_EQ(read_file(key), "key-bytes");

    // The saved profile (mode 0600) is replaced as the owner's alone too.
    const fs::path profile = dir / "config.enc";
    replace_file_atomically(profile, "first", 0600);
    replace_file_atomically(profile, "second", 0600);
    EXPECT_EQ(read_file(profile), "second");

    if (under_wine())
        GTEST_SKIP() << "Wine keeps no security descriptor of a file (it answers one made from the Unix mode); "
                        "the owner-only DACL is checked on Windows itself";
    expect_owner_only(key);
    expect_owner_only(profile);
}
