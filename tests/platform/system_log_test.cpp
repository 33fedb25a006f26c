// The audit events for the system log: their stable IDs and priorities, and
// (Linux) what reaches the journal's socket, or syslog's where no journal runs.
#include "platform/system_log.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "storage/audit_log.h"
#include "support/fixed_clock.h"
#include "support/temp_dir.h"
#endif

using namespace tavimor;
using namespace tavimor::platform;

namespace {

const char* const ACTIONS[] = {
    "User Lookup",
    "Computer Lookup",
    "Group Lookup",
    "Unlock Account",
    "Add to Group",
    "Remove from Group",
    "Enable Account",
    "Disable Account",
    "Move User",
    "Create User",
    "Reset Password",
    "Bulk Add to Group",
    "Bulk Remove from Group",
    "Move Computer",
    "Delete Computer",
    "Enable Computer",
    "Disable Computer",
    "Bulk Move Computer",
    "Bulk Delete Computer",
    "Retrieve LAPS Password",
};

}  // namespace

// A collector filters on these: they never change from one version to the next.
TEST(SystemLogIds, EachActionHasItsOwnLastingIds) {
    // Literal values are pinned here because the loop below only proves that the IDs are well
    // formed and distinct; it would still pass if they all changed.
    EXPECT_EQ(audit_message_id("Add to Group"), "b5e18c615b298967baef7eafc99ba086");
    EXPECT_EQ(audit_event_id("Add to Group"), 111u);
    EXPECT_EQ(audit_event_id("Retrieve LAPS Password"), 140u);
    std::set<std::string> message_ids;
    std::set<unsigned> event_ids;
    for (const char* action : ACTIONS) {
        SCOPED_TRACE(action);
        const std::string id = audit_message_id(action);
        // A journal message ID is a 128-bit number, here written as 32 lower-case hex digits.
        EXPECT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(audit_message_id(action), id);
        message_ids.insert(id);
        event_ids.insert(audit_event_id(action));
        EXPECT_NE(audit_event_id(action), OTHER_AUDIT_EVENT_ID);
    }
    // The sets drop duplicates, so two actions sharing an ID would leave 19 entries against 20
    // actions.
    EXPECT_EQ(message_ids.size(), std::size(ACTIONS));
    EXPECT_EQ(event_ids.size(), std::size(ACTIONS));
    EXPECT_EQ(audit_event_id("An action of a later version"), OTHER_AUDIT_EVENT_ID);
    EXPECT_EQ(audit_event_id("add to group"), OTHER_AUDIT_EVENT_ID);  // the name exactly as logged
}

// The whole text matters, not one word: "FOUND BUT ENCRYPTED" passes while "NOT FOUND" is a
// failure, and an unclear or partly done action (UNKNOWN, PARTIAL) counts as a failure too.
TEST(SystemLogIds, FailuresAreWarningsAndEverythingElseANotice) {
    const struct {
        const char* result;
        bool failure;
    } cases[] = {
        {"SUCCESS", false},
        {"SUCCESS (via Locked-Out report)", false},
        {"ADDED", false},
        {"REMOVED", false},
        {"MOVED", false},
        {"DELETED", false},
        {"FOUND BUT ENCRYPTED (Windows LAPS)", false},
        {"FAILED: Insufficient access", true},
        {"ERROR: Can't contact LDAP server", true},
        {"UNKNOWN: sent, no answer (timeout)", true},
        {"PARTIAL: password reset; the unlock was refused", true},
        {"NOT FOUND", true},
        {"NOT FOUND / NO PERMISSION", true},
        {"CANCELLED", true},
    };
    for (const auto& c : cases) EXPECT_EQ(audit_result_is_failure(c.result), c.failure) << c.result;
}

TEST(SystemLogIds, TextNamesEveryField) {
    EXPECT_EQ(audit_event_text({"Unlock Account", "jdoe", "SUCCESS", "helpdesk1", "ws7"}),
              "Unlock Account: jdoe: SUCCESS (operator helpdesk1, host ws7)");
}

#ifdef _WIN32

// The Application log's source "Tavimor" is registered where the account may
// (Wine's prefix may; Wine only keeps the event in its debug output).
TEST(SystemLogEventLog, AnEventIsWrittenUnderTheSourceTavimor) {
    EXPECT_EQ(send_audit_event({"User Lookup", "jdoe", "SUCCESS", "tester", "ws1"}), std::nullopt);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Tavimor", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        GTEST_SKIP() << "this account may not register an event source";
    wchar_t file[MAX_PATH] = {};
    DWORD size = sizeof(file), type = 0;
    EXPECT_EQ(RegQueryValueExW(key, L"EventMessageFile", nullptr, &type, reinterpret_cast<BYTE*>(file), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(std::wstring(file), L"%SystemRoot%\\System32\\EventCreate.exe");
}

#else

namespace {

using Entry = std::map<std::string, std::string>;

// One datagram of the journal's native protocol: "NAME=value\n", or for a
// value with a line break "NAME\n", its size as 64-bit little endian, the
// value and "\n".
Entry parse_native(const std::string& data) {
    // Each round starts at the beginning of a field. With the name TAVIMOR_RESULT at 0, its line
    // break is at 14, the size fills 15 to 22, and the 17-byte value "FAILED: two\nlines" starts
    // at 23, so the next field starts at 41. A cut-off name or size ends the loop and keeps the
    // fields read so far.
    Entry entry;
    size_t at = 0;
    while (at < data.size()) {
        const size_t end = data.find('\n', at);
        if (end == std::string::npos) break;
        const std::string line = data.substr(at, end - at);
        const size_t equals = line.find('=');
        if (equals != std::string::npos) {
            entry[line.substr(0, equals)] = line.substr(equals + 1);
            at = end + 1;
            continue;
        }
        uint64_t size = 0;
        if (end + 1 + 8 > data.size()) break;
        // Reads from the highest byte down, as the number is little endian: bytes 2C 01 followed
        // by six zeros give 1, then 1 * 256 + 44 = 300.
        for (int i = 7; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(data[end + 1 + i]);
        entry[line] = data.substr(end + 9, size);
        at = end + 9 + size + 1;
    }
    return entry;
}

// Every datagram waiting on `fd`; a large entry comes as a memory file
// passed along (SCM_RIGHTS) instead of in the datagram.
std::vector<std::string> receive_all(int fd) {
    std::vector<std::string> out;
    for (;;) {
        std::string buffer(1 << 20, '\0');
        iovec part{buffer.data(), buffer.size()};
        // Room for one descriptor, aligned because the control header is read from this buffer in
        // place.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        // Without waiting, recvmsg fails once the queue is empty, and that ends the loop; the
        // caller must have logged its rows before.
        const ssize_t n = recvmsg(fd, &message, MSG_DONTWAIT);
        if (n < 0) break;
        buffer.resize(static_cast<size_t>(n));
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            int memfd;
            std::memcpy(&memfd, CMSG_DATA(c), sizeof(int));
            buffer.clear();
            char chunk[4096];
            // Reading at explicit offsets starts at 0 whatever the file position is; that position
            // is shared with the sender's descriptor and may stand at the end after its writes.
            for (off_t offset = 0;;) {
                const ssize_t got = pread(memfd, chunk, sizeof(chunk), offset);
                if (got <= 0) break;
                buffer.append(chunk, static_cast<size_t>(got));
                offset += got;
            }
            close(memfd);
        }
        out.push_back(buffer);
    }
    return out;
}

// A datagram socket bound at `path`, standing in for the journal or syslog.
int listen_at(const char* path) {
    // Returns the bound socket, which the caller closes, or -1 on failure. The path's folder must
    // exist and the path itself must be free, or bind fails.
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return -1;
    return fd;
}

// Exit status by which the child tells the parent that the namespace could not be made; later
// set-up failures exit with 3, which fails the test.
constexpr int SKIP = 77;

// In a mount namespace of its own (a fresh /run and /dev, nothing of the
// machine's touched): the journal's socket and then syslog's are ours. Writes
// what arrived to `report` for the test to check; exits SKIP where the
// namespace cannot be made (not root).
[[noreturn]] void run_in_namespace(const std::filesystem::path& folder, const std::filesystem::path& report) {
    // The order matters: the process gets its own mount namespace, then marks every mount in it
    // private so that nothing propagates back to the machine, and only then covers /run.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
        _exit(SKIP);
    mkdir("/run/systemd", 0755);
    mkdir("/run/systemd/journal", 0755);
    const int journal = listen_at("/run/systemd/journal/socket");
    if (journal < 0) _exit(3);

    setenv("LOGNAME", "tester", 1);
    tavimor::testing::FixedClock clock;
    AuditLog log{LogFiles{folder / "usage.csv", folder / "action.csv", folder / "debug.log"}, clock};
    nlohmann::json result;
    // Off (the default): nothing is sent.
    log.log_action(folder / "share", "User Lookup", "jdoe", "SUCCESS");
    log.set_system_log(true);
    log.log_action(folder / "share", "Move User", "CN=Jane Roe,OU=Staff -> OU=Leavers", "SUCCESS");
    // The line break calls for the protocol's form with an explicit size, the second branch of
    // parse_native().
    log.log_action(folder / "share", "Add to Group", "jdoe -> Sales", "FAILED: two\nlines");
    // This target of 300003 bytes is too large for a datagram under the usual socket buffer
    // limits, so it tests the memory file branch of receive_all().
    log.log_action(folder / "share", "Create User", "CN=" + std::string(300000, 'a'), "SUCCESS");
    for (const auto& datagram : receive_all(journal)) result["journal"].push_back(parse_native(datagram));

    // No journal: syslog's socket, when there is one.
    close(journal);
    // Closing a bound socket leaves its path behind. Without the unlink the sender would find a
    // journal that refuses connections, the case tried further down, instead of no journal.
    unlink("/run/systemd/journal/socket");
    if (mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0) _exit(3);
    const int syslog = listen_at("/dev/log");
    log.log_action(folder / "share", "Unlock Account", "jdoe", "SUCCESS");
    for (const auto& datagram : receive_all(syslog)) result["syslog"].push_back(datagram);

    // A journal socket nobody reads any more: the rows are written, and the
    // debug log hears of it once.
    close(listen_at("/run/systemd/journal/socket"));
    log.log_action(folder / "share", "Enable Account", "jdoe", "SUCCESS");
    log.log_action(folder / "share", "Disable Account", "jdoe", "SUCCESS");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // report; _exit would not flush it.
    std::ofstream(report) << result.dump();
    // Ends the child without returning into the test: its copies of the parent's objects, the
    // TempDir among them, must not be destroyed here.
    _exit(0);
}

}  // namespace

TEST(SystemLogJournal, ActionRowsReachTheJournalWithTheirFieldsWhenSwitchedOn) {
    tavimor::testing::TempDir folder;
    const auto report = folder / "report.json";
    // A child process does the work because the mount namespace and LOGNAME should change for it
    // alone; results come back through the exit status and the JSON report.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) run_in_namespace(folder.path(), report);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == SKIP) GTEST_SKIP() << "needs root for a mount namespace of its own";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const auto result = nlohmann::json::parse(tavimor::testing::read_file(report));
    const std::string host = platform::host_name().value_or("unknown-host");

    const auto& journal = result["journal"];
    // Four rows were logged before the journal was read, but the first came before
    // set_system_log(true).
    ASSERT_EQ(journal.size(), 3u) << result.dump(1);
    const Entry move = journal[0].get<Entry>(), add = journal[1].get<Entry>(), create = journal[2].get<Entry>();
    // Comparing whole maps also catches an extra field, not just a missing or wrong one. Priority
    // 5 is syslog's notice; the failed row below has 4, warning.
    EXPECT_EQ(move,
              (Entry{{"MESSAGE",
                      "Move User: CN=Jane Roe,OU=Staff -> OU=Leavers: SUCCESS (operator tester, host " + host + ")"},
                     {"MESSAGE_ID", audit_message_id("Move User")},
                     {"PRIORITY", "5"},
                     {"SYSLOG_IDENTIFIER", "tavimor"},
                     {"TAVIMOR_ACTION", "Move User"},
                     {"TAVIMOR_TARGET", "CN=Jane Roe,OU=Staff -> OU=Leavers"},
                     {"TAVIMOR_RESULT", "SUCCESS"},
                     {"TAVIMOR_OPERATOR", "tester"},
                     {"TAVIMOR_HOST", host}}));
    EXPECT_EQ(add.at("PRIORITY"), "4");
    EXPECT_EQ(add.at("TAVIMOR_RESULT"), "FAILED: two\nlines");
    EXPECT_EQ(add.at("MESSAGE_ID"), "b5e18c615b298967baef7eafc99ba086");
    EXPECT_EQ(create.at("TAVIMOR_TARGET"), "CN=" + std::string(300000, 'a'));

    ASSERT_EQ(result["syslog"].size(), 1u);
    const std::string line = result["syslog"][0];
    // Facility times 8 plus severity: authpriv is 10 and notice 5, so 10 * 8 + 5 = 85.
    EXPECT_EQ(line.rfind("<85>", 0), 0u) << line;  // authpriv.notice
    EXPECT_NE(line.find(" tavimor["), std::string::npos) << line;
    EXPECT_NE(line.find("Unlock Account: jdoe: SUCCESS (operator tester, host " + host + ") [" +
                        audit_message_id("Unlock Account") + "]"),
              std::string::npos)
        << line;

    // The whole file is compared: two rows met the dead socket, yet exactly one line may stand
    // here. The timestamp can be rebuilt because FixedClock gives the same time again.
    EXPECT_EQ(tavimor::testing::read_file(folder / "debug.log"),
              "[" + local_timestamp(tavimor::testing::FixedClock().now()) +
                  "] _log_action: could not send audit events to the system log: journal "
                  "(/run/systemd/journal/socket): Connection refused\r\n");
    // The last row is in the shared log even though the journal could not take it.
    EXPECT_NE(tavimor::testing::read_file(folder / "share" / "action_log.csv").find("Disable Account,jdoe,SUCCESS"),
              std::string::npos);
}

#endif
