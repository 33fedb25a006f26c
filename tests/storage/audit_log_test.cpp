/*
 * Pins down the exact bytes of the audit log and which place gets each row: the shared file, the
 * local fallback, the debug log or the system log. The fixture uses temporary folders and a fixed
 * clock, so expected rows can be built from the same stamp, host and user. A row goes to the share
 * first; with no share it goes straight to the fallback, and when the share fails it goes there
 * with a debug line. Tests make the share fail with a lock held by a forked process, a regular
 * file in the path, or something planted under the log's name.
 */
#include "storage/audit_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/file_writes.h"
#include "support/action_log.h"
#include "support/fixed_clock.h"
#include "support/temp_dir.h"

using namespace tavimor;
using namespace tavimor::testing;
namespace fs = std::filesystem;

namespace {

// The order of the members matters: the log is built from the folders and the clock, and the stamp
// from the clock, so these have to be declared first.
class AuditLogTest : public ::testing::Test {
protected:
    TempDir home, data, share_root;
    FixedClock clock;
    // LogFiles takes the usage fallback, the action fallback and the debug log, in that order. The
    // shared folder is not part of it but is passed with each call.
    AuditLog log{LogFiles{home / "ad_manager_usage_fallback.csv", home / "ad_manager_action_fallback.csv",
                          data / "tavimor_debug.log"},
                 clock};
    std::string stamp = local_timestamp(clock.now());
    std::string host = current_host_user().first;
    std::string user = current_host_user().second;

    void SetUp() override {
        // The member `user` was set from the environment before this ran, so it is set again to
        // match. The variable stays set in the process after the test.
        setenv("LOGNAME", "tester", 1);
        user = "tester";
    }
    // Gives a whole row with its line end. `tail` is put in as it is, so a test has to write the
    // quotes itself where a field needs them.
    std::string action_row(const std::string& tail) { return stamp + "," + host + "," + user + "," + tail + "\r\n"; }
};

const char* const ACTION_HEADER = "Timestamp,Hostname,Username,Action,Target,Result\r\n";

}  // namespace

// Only a comma, a quote, a line feed or a carriage return brings quotes; empty fields and outer
// spaces do not. A quote inside is doubled, so say "hi" becomes "say ""hi""". The row ends in a
// bare line feed at this stage.
TEST(CsvRow, MinimalQuoting) {
    struct Case {
        std::vector<std::string> fields;
        const char* row;
    } cases[] = {
        {{"a", "b", "c"}, "a,b,c\n"},
        {{"CN=Jane Roe,OU=Staff -> OU=Leavers"}, "\"CN=Jane Roe,OU=Staff -> OU=Leavers\"\n"},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\"\n"},
        {{"two\nlines", "cr\rhere"}, "\"two\nlines\",\"cr\rhere\"\n"},
        {{"", " padded ", ""}, ", padded ,\n"},
        {{"jdoe"}, "jdoe\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(csv_row(c.fields), c.row);
}

// The conversion runs over the finished row, so it reaches a line feed inside a quoted field as
// well as the one that ends the row. A lone carriage return is data and gets no line feed.
TEST(CsvRow, LineFeedsBecomeCrLfAndCarriageReturnsStay) {
    EXPECT_EQ(with_crlf(csv_row({"a\nb", "c\rd"})), "\"a\r\nb\",\"c\rd\"\r\n");
}

TEST_F(AuditLogTest, FirstRowIntoNewShareFileHasHeader) {
    fs::path share = share_root / "logs" / "deeper";  // missing folders are created
    log.log_action(share, "Add to Group", "jdoe -> Sales Team", "SUCCESS");
    // The target has a comma and the result has quotes and a line feed, so one row tests quoting,
    // doubling and the CR LF conversion together.
    log.log_action(share, "Move User", "CN=Jane Roe,OU=Staff -> OU=Leavers", "FAILED: say \"no\"\nnext");
    EXPECT_EQ(ActionLog::shared(share).text(),
              std::string(ACTION_HEADER) + action_row("Add to Group,jdoe -> Sales Team,SUCCESS") +
                  action_row("Move User,\"CN=Jane Roe,OU=Staff -> OU=Leavers\",\"FAILED: say \"\"no\"\"\r\nnext\""));
    EXPECT_FALSE(ActionLog::local(home.path()).exists());
    EXPECT_FALSE(fs::exists(data / "tavimor_debug.log"));
}

// The header is decided under the writers' lock by the file's size: a file
// another copy has just created, or one left empty, gets it from whoever
// writes first, and only once.
TEST_F(AuditLogTest, ExistingEmptyShareFileGetsTheHeaderOnce) {
    write_file(ActionLog::shared(share_root.path()).file(), "");
    log.log_action(share_root.path(), "User Lookup", "jdoe", "SUCCESS");
    log.log_action(share_root.path(), "User Lookup", "asmith", "SUCCESS");
    EXPECT_EQ(ActionLog::shared(share_root.path()).text(),
              ACTION_HEADER + action_row("User Lookup,jdoe,SUCCESS") + action_row("User Lookup,asmith,SUCCESS"));
}

// A last line without its line end (a copy that crashed mid-row, another
// tool's line) is left as it is, and the next row starts on a line of its own.
TEST_F(AuditLogTest, RowAfterALastLineWithoutLineEndStartsOnANewLine) {
    const std::string header = ACTION_HEADER;
    // `separator` is what the log has to add before its own row. A line feed alone counts as a
    // line end and needs nothing, while a carriage return alone does not, so "note\r" is followed
    // by a full CR LF.
    const struct {
        const char* what;
        std::string before;
        std::string separator;
    } cases[] = {
        {"a row cut short", header + "2025-03-04 08:20:11,ws1,jdoe,Add to Gr", "\r\n"},
        {"a line ending in a carriage return only", header + "note\r", "\r\n"},
        {"a line with a line feed only (another tool)", header + "note\n", ""},
        {"a whole row", header + action_row("User Lookup,x,SUCCESS"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = ActionLog::shared(share_root.path()).file();
        write_file(file, c.before);
        log.log_action(share_root.path(), "User Lookup", "jdoe", "SUCCESS");
        EXPECT_EQ(read_file(file), c.before + c.separator + action_row("User Lookup,jdoe,SUCCESS"));
    }
}

// Rows written together (a bulk run's batch) are byte for byte the rows
// written one call each: in the shared file, after a last line without its
// line end, in the local fallback, and each row still goes to the system log.
TEST_F(AuditLogTest, RowsWrittenTogetherAreTheBytesOfOneCallEach) {
    // The rows differ in what has to be quoted: nothing, nothing, then target and result, and last
    // the result alone because of its comma.
    const std::vector<ActionEntry> entries = {
        {"Bulk Add to Group", "jdoe -> Sales Team", "ADDED"},
        {"Bulk Add to Group", "no-such-user -> Sales Team", "NOT FOUND"},
        {"Bulk Add to Group", "CN=x,y -> Sales Team", "FAILED: say \"no\"\nnext"},
        {"Bulk Add to Group", "asmith -> Sales Team", "UNKNOWN: sent, no answer (Can't contact LDAP server)"},
    };
    const struct {
        const char* what;
        std::optional<std::string> before;  // the shared file's text first; none: no share at all
    } cases[] = {
        {"new shared file", std::nullopt},
        {"after a row cut short", ACTION_HEADER + std::string("2025-03-04 08:20:11,ws1,jdoe,Add to Gr")},
        {"local fallback", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool local = std::string(c.what) == "local fallback";
        // Writes the same entries either in one call or one by one, each time from the same
        // starting state, and returns the resulting bytes. The shared folder is new in each call,
        // but the fallback lies in the fixture's home and has to be removed by hand.
        auto written = [&](bool together) {
            TempDir folder;
            const fs::path file = ActionLog::shared(folder.path()).file();
            if (c.before) write_file(file, *c.before);
            fs::remove(home / "ad_manager_action_fallback.csv");
            std::vector<platform::AuditEvent> sent;
            log.set_system_log(true);
            // The sender refers to `sent`, which ends with this call, while `log` lives on. Each
            // call therefore installs its own sender before it logs.
            log.set_system_log_sender([&](const platform::AuditEvent& event) {
                sent.push_back(event);
                return std::optional<std::string>();
            });
            const std::optional<fs::path> share = local ? std::nullopt : std::optional<fs::path>(folder.path());
            if (together) log.log_actions(share, entries);
            else
                for (const auto& e : entries) log.log_action(share, e.action, e.target, e.result);
            EXPECT_EQ(sent.size(), entries.size());
            // EXPECT_EQ does not stop the test, so the loop is bounded by both sizes in case too
            // few or too many events arrived.
            for (size_t i = 0; i < sent.size() && i < entries.size(); ++i) EXPECT_EQ(sent[i].result, entries[i].result);
            return local ? read_file(home / "ad_manager_action_fallback.csv") : read_file(file);
        };
        const std::string one_call_each = written(false);
        EXPECT_EQ(written(true), one_call_each);
        // Two equal results could both be empty or both lack quotes, so one row that needs them is
        // also looked for in full.
        EXPECT_NE(one_call_each.find(action_row("Bulk Add to Group,asmith -> Sales Team,\"UNKNOWN: sent, no answer "
                                                "(Can't contact LDAP server)\"")),
                  std::string::npos)
            << one_call_each;
    }
    EXPECT_FALSE(fs::exists(data / "tavimor_debug.log"));
}

namespace {

// Another process that holds a lock on `file` until the test lets it go: the
// writers' own byte, as another copy of the program holds it, or the whole
// file, as some other tool might.
class LockHolder {
public:
    // Returns once the child has reported, so the lock is held from then on if locked() says so. A
    // separate process is needed because fcntl locks belong to the process: the test's own lock
    // would never hold up its own writer. A length of 0 reaches to the end of the file, however
    // far it grows.
    LockHolder(const fs::path& file, off_t start, off_t length) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            // The child must drop its own copy of the write end, or its read below would never see
            // the end of the pipe.
            close(release[1]);
            int fd = open(file.c_str(), O_RDWR);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = start;
            lock.l_len = length;
            const char ok = (fd >= 0 && fcntl(fd, F_SETLKW, &lock) == 0) ? 'y' : 'n';
            if (write(ready[1], &ok, 1) != 1) _exit(2);
            char end;
            // Nothing is ever written to this pipe. The read returns 0 when the parent closes its
            // end, which also happens if the parent dies, so the child does not linger.
            while (read(release[0], &end, 1) > 0) {
            }
            // Leaves without exit handlers and without flushing the output buffers copied by fork,
            // which belong to the parent.
            _exit(0);
        }
        // With this end closed, the read below gets an end of file instead of waiting forever if
        // the child dies before it answers.
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char ok = 'n';
        locked_ = read(ready[0], &ok, 1) == 1 && ok == 'y';
        close(ready[0]);
    }
    ~LockHolder() { let_go(); }
    bool locked() const { return locked_; }
    // Closing the pipe ends the child, and with it the lock. Waiting for the child makes sure the
    // lock is gone on return. The members are reset, so the destructor's second call does nothing.
    void let_go() {
        if (release_ >= 0) close(release_);
        release_ = -1;
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool locked_ = false;
};

}  // namespace

TEST_F(AuditLogTest, ShareFileLockedLongerThanTheWaitSendsTheRowToTheFallback) {
    const struct {
        const char* what;
        off_t start, length;
    } cases[] = {
        {"the writers' lock byte", static_cast<off_t>(SHARED_LOG_LOCK_OFFSET), 1},
        {"the whole file", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = ActionLog::shared(share_root.path()).file();
        // The file has to be there first, since the lock holder opens it without creating it.
        write_file(file, ACTION_HEADER);
        fs::remove(home / "ad_manager_action_fallback.csv");
        fs::remove(data / "tavimor_debug.log");
        // A short wait, so the test does not sit through the program's.
        AuditLog impatient{log.files(), clock, std::chrono::milliseconds(200)};
        LockHolder holder(file, c.start, c.length);
        ASSERT_TRUE(holder.locked());

        impatient.log_action(share_root.path(), "User Lookup", "jdoe", "SUCCESS");
        // The row must not reach the share late either: after the wait it belongs to the fallback
        // alone.
        EXPECT_EQ(read_file(file), ACTION_HEADER);
        EXPECT_EQ(ActionLog::local(home.path()).text(), ACTION_HEADER + action_row("User Lookup,jdoe,SUCCESS"));
        const std::string debug = read_file(data / "tavimor_debug.log");
        EXPECT_EQ(debug, "[" + stamp + "] _append_log_row: shared log path unreachable, falling back to local: " +
                             "locked by another writer for more than 200 ms: '" + file.string() + "'\r\n");

        // Once the other writer lets go, the next row reaches the share again.
        holder.let_go();
        // The same log object is used again, which shows that one failure does not tie it to the
        // fallback.
        impatient.log_action(share_root.path(), "User Lookup", "asmith", "SUCCESS");
        EXPECT_EQ(read_file(file), ACTION_HEADER + action_row("User Lookup,asmith,SUCCESS"));
    }
}

// With the setting on, each action row also goes to the system log with its
// fields; usage rows never do, nothing goes with it off, and a system log that
// cannot be reached costs one debug line per run and nothing else.
TEST_F(AuditLogTest, ActionRowsGoToTheSystemLogOnlyWhenSwitchedOn) {
    std::vector<platform::AuditEvent> sent;
    std::optional<std::string> failure;
    // The sender returns the current value of `failure`: none means sent, a text means the system
    // log could not be reached. The test switches between the two without a new sender.
    log.set_system_log_sender([&](const platform::AuditEvent& event) {
        sent.push_back(event);
        return failure;
    });
    EXPECT_FALSE(log.system_log());
    log.log_action(share_root.path(), "User Lookup", "jdoe", "SUCCESS");
    EXPECT_TRUE(sent.empty());

    log.set_system_log(true);
    log.log_app_launch(share_root.path());
    log.log_action(share_root.path(), "Move User", "CN=Jane Roe,OU=Staff -> OU=Leavers", "FAILED: no\nway");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].action, "Move User");
    EXPECT_EQ(sent[0].target, "CN=Jane Roe,OU=Staff -> OU=Leavers");
    // The system log gets the fields as they were passed, with the bare line feed and without CSV
    // quoting.
    EXPECT_EQ(sent[0].result, "FAILED: no\nway");
    EXPECT_EQ(sent[0].operator_name, user);
    EXPECT_EQ(sent[0].host, host);

    // From here each send fails. Both rows are still tried, giving 1 + 2 = 3 events, but only the
    // first failure leaves a debug line.
    failure = "journal (/run/systemd/journal/socket): Connection refused";
    log.log_action(share_root.path(), "Unlock Account", "jdoe", "SUCCESS");
    log.log_action(share_root.path(), "Enable Account", "jdoe", "SUCCESS");
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_EQ(read_file(data / "tavimor_debug.log"),
              "[" + stamp + "] _log_action: could not send audit events to the system log: " + *failure + "\r\n");
    // The rows themselves are all in the file.
    EXPECT_EQ(ActionLog::shared(share_root.path()).actions().size(), 4u);

    log.set_system_log(false);
    log.log_action(share_root.path(), "User Lookup", "jdoe", "SUCCESS");
    EXPECT_EQ(sent.size(), 3u);
}

// Having no share at all is not a failure, so nothing is noted in the debug log. The header comes
// once, before the first of the two rows.
TEST_F(AuditLogTest, NoShareGoesStraightToLocalFallbackWithoutDebugLine) {
    log.log_app_launch(std::nullopt);
    log.log_app_launch(std::nullopt);
    std::string row = stamp + "," + host + "," + user + "\r\n";
    EXPECT_EQ(read_file(home / "ad_manager_usage_fallback.csv"), "Timestamp,Hostname,Username\r\n" + row + row);
    EXPECT_FALSE(fs::exists(data / "tavimor_debug.log"));
}

TEST_F(AuditLogTest, UnwritableShareFallsBackWithOneDebugLinePerRow) {
    // A share path below a regular file fails for every user, root included.
    write_file(share_root / "not-a-folder", "x");
    fs::path share = share_root / "not-a-folder";
    log.log_action(share, "User Lookup", "jdoe", "SUCCESS");
    log.log_action(share, "User Lookup", "asmith", "SUCCESS");
    EXPECT_EQ(
        ActionLog::local(home.path()).text(),
        std::string(ACTION_HEADER) + action_row("User Lookup,jdoe,SUCCESS") + action_row("User Lookup,asmith,SUCCESS"));
    std::string debug = read_file(data / "tavimor_debug.log");
    std::string prefix = "[" + stamp + "] _append_log_row: shared log path unreachable, falling back to local: ";
    ASSERT_EQ(debug.substr(0, prefix.size()), prefix);
    // A failing share is noted for each row anew, unlike a failing system log, which is noted
    // once.
    EXPECT_EQ(std::count(debug.begin(), debug.end(), '\n'), 2);
    EXPECT_NE(debug.find("not-a-folder"), std::string::npos);
}

TEST_F(AuditLogTest, ShareFileThatIsNotARegularFileIsRefusedAndTheRowGoesToTheFallback) {
    // Another writer of the share plants something under the log's name.
    const fs::path share = share_root / "logs";
    const fs::path target = data / "operator_file";
    struct Case {
        const char* what;
        // Puts one kind of obstacle at the given path. It returns nothing, as ASSERT_EQ in the
        // last case requires.
        std::function<void(const fs::path&)> plant;
    } cases[] = {
        {"a link to an existing file", [&](const fs::path& at) { fs::create_symlink(target, at); }},
        {"a link to a file that is not there yet", [&](const fs::path& at) { fs::create_symlink(data / "new", at); }},
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
        {"a named pipe", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes a planted link itself and not what it points to. The target is written anew
        // below, so each round starts with known content.
        fs::remove_all(share);
        fs::remove_all(home.path() / "ad_manager_action_fallback.csv");
        fs::remove_all(home.path() / "ad_manager_usage_fallback.csv");
        fs::remove_all(data / "tavimor_debug.log");
        fs::create_directories(share);
        write_file(target, "operator's own\n");
        c.plant(share / ACTION_LOG_NAME);
        // The obstacle goes under both log names, since action rows and usage rows are written to
        // separate files. That gives the two debug lines expected below.
        c.plant(share / USAGE_LOG_NAME);

        // With the named pipe in place there is no reader, so a writer that simply opened it and
        // waited would hang here.
        log.log_action(share, "User Lookup", "jdoe", "SUCCESS");
        log.log_app_launch(share);
        EXPECT_EQ(ActionLog::local(home.path()).text(),
                  std::string(ACTION_HEADER) + action_row("User Lookup,jdoe,SUCCESS"));
        EXPECT_EQ(read_file(home / "ad_manager_usage_fallback.csv"),
                  "Timestamp,Hostname,Username\r\n" + stamp + "," + host + "," + user + "\r\n");
        EXPECT_EQ(read_file(target), "operator's own\n");  // the link's target is untouched
        EXPECT_FALSE(fs::exists(data / "new"));            // and nothing is created through a link
        std::error_code ec;
        // Looks at the entry itself without following a link, so it shows that the obstacle was
        // not replaced by a new log file.
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(share / ACTION_LOG_NAME, ec)));
        const std::string debug = read_file(data / "tavimor_debug.log");
        EXPECT_EQ(std::count(debug.begin(), debug.end(), '\n'), 2) << debug;
        EXPECT_NE(debug.find("] _append_log_row: shared log path unreachable, falling back to local: "),
                  std::string::npos);
        EXPECT_NE(debug.find(ACTION_LOG_NAME), std::string::npos) << debug;
    }
}

TEST_F(AuditLogTest, BothUnwritableWritesTwoDebugLinesAndNeverThrows) {
    write_file(share_root / "file", "x");
    // Both fallback files lie below a regular file, as the share does, so the row can be written
    // nowhere. What remains are two debug lines, one for the share and one for the fallback.
    AuditLog broken{LogFiles{share_root / "file" / "u.csv", share_root / "file" / "a.csv", data / "tavimor_debug.log"},
                    clock};
    EXPECT_NO_THROW(broken.log_action(share_root / "file", "User Lookup", "jdoe", "SUCCESS"));
    std::string debug = read_file(data / "tavimor_debug.log");
    EXPECT_NE(debug.find("] _append_log_row: shared log path unreachable, falling back to local: "), std::string::npos);
    EXPECT_NE(debug.find("] _append_log_row: local fallback log also failed: "), std::string::npos);
    EXPECT_EQ(std::count(debug.begin(), debug.end(), '\n'), 2);
}

TEST_F(AuditLogTest, UnwritableDebugLogIsSilentlyLost) {
    write_file(share_root / "file", "x");
    AuditLog broken{LogFiles{home / "u.csv", home / "a.csv", share_root / "file" / "debug.log"}, clock};
    EXPECT_NO_THROW(broken.debug_log("anything"));
    // The share fails and the debug line about it cannot be written either, yet the row must still
    // arrive in the fallback.
    EXPECT_NO_THROW(broken.log_action(share_root / "file", "User Lookup", "jdoe", "SUCCESS"));
    EXPECT_EQ(read_file(home / "a.csv"), std::string(ACTION_HEADER) + action_row("User Lookup,jdoe,SUCCESS"));
}

TEST_F(AuditLogTest, DebugLineKeepsMessageLinesAsCrLf) {
    // The stamp stands only before the first line of a message; later lines follow bare.
    log.debug_log("first\nsecond");
    EXPECT_EQ(read_file(data / "tavimor_debug.log"), "[" + stamp + "] first\r\nsecond\r\n");
}

TEST(HostUser, FallbackNamesWhenNothingIsSet) {
    std::vector<std::pair<std::string, std::string>> saved;
    // The environment belongs to the whole process, so the values are kept and put back at the
    // end. Each is copied before unsetenv(), after which the pointer from getenv() may no longer
    // be valid.
    for (const char* n : {"LOGNAME", "USER", "LNAME", "USERNAME"}) {
        if (const char* v = getenv(n)) saved.emplace_back(n, v);
        unsetenv(n);
    }
    EXPECT_EQ(current_host_user().second, "unknown-user");
    setenv("LNAME", "lname-user", 1);
    EXPECT_EQ(current_host_user().second, "lname-user");
    // LNAME is still set here, so this shows that USER is preferred to it.
    setenv("USER", "user-user", 1);
    EXPECT_EQ(current_host_user().second, "user-user");
    // Removed before the saved values return, so that a variable that was not set before the test
    // is not left behind.
    unsetenv("LNAME");
    unsetenv("USER");
    for (auto& [n, v] : saved) setenv(n.c_str(), v.c_str(), 1);
}
