// OperationLog: each operation's row goes to the shared log folder when one is
// set, to the local fallback file otherwise.
#include "storage/operation_log.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/fixed_clock.h"
#include "support/temp_dir.h"

using namespace tavimor;
using namespace tavimor::testing;
namespace fs = std::filesystem;

namespace {

// Expected bytes spell out CR LF, so comparing whole files checks the line ends too, and a header
// written twice would fail.
const std::string ACTION_HEADER = "Timestamp,Hostname,Username,Action,Target,Result\r\n";
const std::string USAGE_HEADER = "Timestamp,Hostname,Username\r\n";

class OperationLogTest : public ::testing::Test {
protected:
    TempDir home, data, share_root;
    FixedClock clock;
    // The fallback files, the debug log and the share each get a separate temporary folder, so an
    // empty share_root shows that nothing went to the wrong place.
    LogFiles files{home / "ad_manager_usage_fallback.csv", home / "ad_manager_action_fallback.csv",
                   data / "tavimor_debug.log"};
    // Declared after files and clock because members are built in declaration order and both are
    // passed in here.
    OperationLog log{files, clock};
    // Taken once, so it fits rows written before a test advances the clock.
    std::string stamp = local_timestamp(clock.now());
    std::string host;

    void SetUp() override {
        // The last argument replaces a LOGNAME that is already set; the expected rows all name
        // "tester".
        setenv("LOGNAME", "tester", 1);
        host = current_host_user().first;
    }
    // The tail must already be quoted the way the CSV will hold it; nothing is escaped here.
    std::string row(const std::string& tail) const { return stamp + "," + host + ",tester," + tail + "\r\n"; }
};

}  // namespace

TEST_F(OperationLogTest, WithoutAShareFolderRowsGoToTheLocalFallback) {
    EXPECT_FALSE(log.share_folder().has_value());
    log.action("Add to Group", "jdoe -> Sales Team", "SUCCESS");
    // The target contains commas, so it comes back as one quoted field with its backslash
    // unchanged, while the target above stays bare.
    log.action("Move User", "CN=Roe\\, Jane,OU=Staff -> OU=Leavers", "FAILED: noSuchObject (32)");
    log.app_launch();
    EXPECT_EQ(read_file(files.action_fallback),
              ACTION_HEADER + row("Add to Group,jdoe -> Sales Team,SUCCESS") +
                  row("Move User,\"CN=Roe\\, Jane,OU=Staff -> OU=Leavers\",FAILED: noSuchObject (32)"));
    // Usage rows stop after the user name, so row(), which adds a comma and a tail, cannot build
    // them.
    EXPECT_EQ(read_file(files.usage_fallback), USAGE_HEADER + stamp + "," + host + ",tester\r\n");
    EXPECT_TRUE(fs::is_empty(share_root.path()));
}

TEST_F(OperationLogTest, WithAShareFolderRowsGoThereAndOnlyThere) {
    const fs::path share = share_root / "logs";  // created on the first row
    log.set_share_folder(share);
    EXPECT_EQ(log.share_folder(), share);
    log.action("Bulk Move Computer", "PC01 -> OU=Lab,OU=Fleet", "MOVED");
    // The next rows get a new stamp, which shows that the time is read per row; their expected
    // text uses later instead of row().
    clock.advance(61);
    log.action("Bulk Move Computer", "PC02 -> OU=Lab,OU=Fleet", "NOT FOUND");
    log.app_launch();
    const std::string later = local_timestamp(clock.now());
    EXPECT_EQ(read_file(share / ACTION_LOG_NAME),
              ACTION_HEADER + row("Bulk Move Computer,\"PC01 -> OU=Lab,OU=Fleet\",MOVED") + later + "," + host +
                  ",tester,Bulk Move Computer,\"PC02 -> OU=Lab,OU=Fleet\",NOT FOUND\r\n");
    EXPECT_EQ(read_file(share / USAGE_LOG_NAME), USAGE_HEADER + later + "," + host + ",tester\r\n");
    EXPECT_FALSE(fs::exists(files.action_fallback));
    EXPECT_FALSE(fs::exists(files.usage_fallback));
    EXPECT_FALSE(fs::exists(files.debug_log));

    // Cleared again: back to the local file.
    const std::string shared = read_file(share / ACTION_LOG_NAME);
    log.set_share_folder(std::nullopt);
    log.action("Delete Computer", "CN=PC03", "SUCCESS");
    // The fallback file is created only now, so it starts with its own header.
    EXPECT_EQ(read_file(files.action_fallback),
              ACTION_HEADER + later + "," + host + ",tester,Delete Computer,CN=PC03,SUCCESS\r\n");
    EXPECT_EQ(read_file(share / ACTION_LOG_NAME), shared);
}

TEST_F(OperationLogTest, UnreachableShareFallsBackLocallyWithADebugLine) {
    // A plain file cannot act as a folder, so writing below it fails whatever the user's
    // permissions are.
    write_file(share_root / "not-a-folder", "x");
    log.set_share_folder(share_root / "not-a-folder");
    log.action("Unlock Account", "jdoe", "SUCCESS");
    EXPECT_EQ(read_file(files.action_fallback), ACTION_HEADER + row("Unlock Account,jdoe,SUCCESS"));
    const std::string debug = read_file(files.debug_log);
    // rfind with position 0 is a prefix test; the system's reason after it is left open.
    EXPECT_EQ(debug.rfind("[" + stamp + "] _append_log_row: shared log path unreachable, falling back to local: ", 0),
              0u)
        << debug;
    EXPECT_EQ(debug.substr(debug.size() - 2), "\r\n");
    EXPECT_EQ(std::count(debug.begin(), debug.end(), '\n'), 1);
}

TEST_F(OperationLogTest, DebugLinesGoToTheDataFolder) {
    log.set_share_folder(share_root.path());
    log.debug("_load_ou_restrictions: could not read x");
    log.debug("second\nline");
    // The line feed inside the message becomes CR LF, and the continuation gets no stamp of its
    // own.
    EXPECT_EQ(read_file(files.debug_log),
              "[" + stamp + "] _load_ou_restrictions: could not read x\r\n[" + stamp + "] second\r\nline\r\n");
    EXPECT_TRUE(fs::is_empty(share_root.path()));
}
