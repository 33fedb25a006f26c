/*
 * Checks how the shared log folder is chosen, remembered and probed for write access. The probe
 * tests call the functions directly on temporary folders. The others script the answers to the
 * dialogs, start the app, and then compare the recorded boxes, the folder shown in the About
 * dialog and the files left on disk. Scripted paths, answers and any remembered folder must be in
 * place before the app starts, because the prompts run during the start.
 */
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QTest>

#include "platform/file_writes.h"
#include "storage/log_folder.h"

#include "support/action_log.h"
#include "support/gui_fixture.h"

using namespace tavimor;
using namespace tavimor::testing;
namespace fs = std::filesystem;

namespace {

// Starts each test with the folder prompt switched on and an empty share folder. Starting the app
// is left to the test body, which first has to set up the answers.
class LogFolderTest : public GuiTest {
protected:
    TempDir share_root;
    void SetUp() override { skip_log_folder_prompt = false; }
    // The two local files, one per line, just as the dialogs quote them: the usage fallback and
    // the local action log.
    QString local_logs() {
        return QString::fromStdString((home_dir / "ad_manager_usage_fallback.csv").string() + "\n" +
                                      ActionLog::local(home_dir.path()).file().string());
    }
    // The shared log folder as the About dialog shows it.
    QString shown_log_folder() {
        QTest::mouseClick(find<QLabel>("lbl_about"), Qt::LeftButton);
        auto* about = window->findChild<QDialog*>("about_dialog");
        if (!about) return "(no About dialog)";
        // The text is copied out before the dialog is closed, since the label may not outlive it.
        const QString shown = about->findChild<QLabel*>("lbl_log_folder")->text();
        about->close();
        // Runs any deletion that closing has only scheduled, so that a later lookup by name cannot
        // find the closed dialog.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return shown;
    }
    // Puts a plain file where the parent folder would have to be, so "logs" cannot be created
    // below it. Unlike permission bits, this also holds for an administrator.
    QString unwritable(const char* name) {
        write_file(share_root / name, "x");
        return QString::fromStdString((share_root / name / "logs").string());
    }
};

const QString FIRST_RUN_TEXT =
    "This app records who used it and what actions were taken, to a shared network folder \u2014 so your whole team "
    "has one central audit trail.\n\nOn the next screen, choose a network folder (for example a UNC path like "
    "\\\\fileserver\\TavimorLogs) that this admin account has read/write access to.\n\nIf you skip this, logs will "
    "only be saved locally on this machine.";
const QString NOT_SET = "Not set \u2014 using local logs only";
const QString FOLDER_TITLE = "Choose a Shared Folder for Logs (Cancel to use local-only logging)";

}  // namespace

TEST(FolderIsWritable, CreatesTestsAndRemoves) {
    TempDir dir;
    // Neither "a" nor "b" exists yet, so the check has to create both levels before it can write.
    EXPECT_TRUE(folder_is_writable(dir / "a" / "b"));
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
    EXPECT_TRUE(fs::is_empty(dir / "a" / "b"));  // the probe is removed
    write_file(dir / "file", "x");
    // A file in the middle of the path must give false, not an exception.
    EXPECT_FALSE(folder_is_writable(dir / "file" / "sub"));
}

TEST(FolderIsWritable, PlantedLinksCannotRedirectTheProbe) {
    // Another writer of the share links the probe's old fixed name, and a
    // pattern of names, to the operator's file: the probe writes none of them.
    TempDir dir, own;
    const fs::path target = own / "operator_file";
    write_file(target, "operator's own");
    fs::create_symlink(target, dir / ".ad_manager_write_test.tmp");
    // Sixteen numbered links join the fixed name above, which makes the 17 entries counted below.
    for (int i = 0; i < 16; ++i)
        fs::create_symlink(target, dir / (".ad_manager_write_test." + std::to_string(i) + ".tmp"));
    EXPECT_TRUE(folder_is_writable(dir.path()));
    EXPECT_EQ(read_file(target), "operator's own");
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        // Looks at the entry itself and does not follow it, so a link replaced by a plain file
        // would be noticed.
        EXPECT_TRUE(entry.is_symlink()) << entry.path();  // the links stay, no probe is left
        ++entries;
    }
    EXPECT_EQ(entries, 17u);

    // A name that is taken is never written through: creating over a link fails.
    EXPECT_THROW(create_new_file(dir / ".ad_manager_write_test.tmp", "write test"), FileExistsError);
    EXPECT_EQ(read_file(target), "operator's own");
}

TEST_F(LogFolderTest, FirstRunCancelUsesLocalLogs) {
    // An empty path stands for Cancel in the folder chooser.
    dialogs.paths = {""};
    start_app();
    ASSERT_EQ(dialogs.boxes.size(), 3u);
    EXPECT_EQ(dialogs.boxes[0].kind, "info");
    EXPECT_EQ(dialogs.boxes[0].title, "Set Up Shared Log Folder");
    EXPECT_EQ(dialogs.boxes[0].text, FIRST_RUN_TEXT);
    EXPECT_EQ(dialogs.boxes[1].kind, "folder");
    EXPECT_EQ(dialogs.boxes[1].title, FOLDER_TITLE);
    EXPECT_EQ(dialogs.boxes[2].kind, "warning");
    EXPECT_EQ(dialogs.boxes[2].title, "Using Local Logs Only");
    EXPECT_EQ(dialogs.boxes[2].text, "No shared folder was set. Logs will be saved locally on this machine at:\n\n" +
                                         local_logs() + "\n\nYou can set a shared folder later from the About dialog.");
    EXPECT_EQ(shown_log_folder(), NOT_SET);
    // Nothing is remembered after a cancel. This start had no such file either, and it asked.
    EXPECT_FALSE(fs::exists(data_dir / "log_location.cfg"));
    EXPECT_TRUE(fs::exists(home_dir / "ad_manager_usage_fallback.csv"));  // the launch row went local
}

TEST_F(LogFolderTest, NotWritableTwiceThenWritable) {
    const QString bad1 = unwritable("f1"), bad2 = unwritable("f2");
    const QString good = QString::fromStdString((share_root / "logs").string());
    dialogs.paths = {bad1, bad2, good};
    // One answer for each retry box: both unwritable folders are retried, and the writable third
    // needs no answer.
    dialogs.answers = {true, true};
    start_app();
    std::vector<std::string> kinds;
    for (const auto& b : dialogs.boxes) kinds.push_back(b.kind);
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"info", "folder", "retry_cancel", "folder", "retry_cancel", "folder", "info"}));
    EXPECT_EQ(dialogs.boxes[2].title, "Folder Not Writable");
    EXPECT_EQ(dialogs.boxes[2].text, "This admin account doesn't have read/write access to:\n" + bad1 +
                                         "\n\nChoose a different folder, or Cancel to use local-only logging.");
    EXPECT_EQ(dialogs.boxes[6].title, "Shared Log Folder Set");
    EXPECT_EQ(dialogs.boxes[6].text, "Logs will be saved to:\n" + good +
                                         "\n\nIf that location ever becomes unreachable, this app automatically falls "
                                         "back to saving logs locally on this machine at:\n" +
                                         local_logs());
    // The file holds the bare path, with no line end.
    EXPECT_EQ(read_file(data_dir / "log_location.cfg"), good.toStdString());
    EXPECT_EQ(shown_log_folder(), good);
    // The launch row went to the new share.
    EXPECT_TRUE(fs::exists(share_root / "logs" / "usage_log.csv"));
    // The launch row must wait until the folder is settled, otherwise it would have started a
    // local file here.
    EXPECT_FALSE(fs::exists(home_dir / "ad_manager_usage_fallback.csv"));
}

TEST_F(LogFolderTest, NotWritableThenCancel) {
    dialogs.paths = {unwritable("f1")};
    // False is Cancel in the retry box. It ends the choice at once, with no second chooser, and
    // the closing message is shorter than the one after a cancelled chooser.
    dialogs.answers = {false};
    start_app();
    EXPECT_EQ(dialogs.last().title, "Using Local Logs Only");
    EXPECT_EQ(dialogs.last().text, "Logs will be saved locally on this machine at:\n\n" + local_logs());
    EXPECT_EQ(shown_log_folder(), NOT_SET);
    EXPECT_FALSE(fs::exists(data_dir / "log_location.cfg"));
}

TEST_F(LogFolderTest, RememberedFolderIsRecreatedSilently) {
    const fs::path share = share_root / "gone";
    // The blanks and the line end around the path must be trimmed, or the folder created would
    // have another name.
    write_file(data_dir / "log_location.cfg", "  " + share.string() + " \r\n");
    start_app();
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(shown_log_folder(), QString::fromStdString(share.string()));
    EXPECT_TRUE(fs::exists(share / "usage_log.csv"));
}

TEST_F(LogFolderTest, UnreachableRememberedFolderAsksAgainAndKeepsTheFile) {
    const QString bad = unwritable("f1");
    write_file(data_dir / "log_location.cfg", bad.toStdString());
    dialogs.paths = {""};
    start_app();
    EXPECT_EQ(dialogs.boxes.front().title, "Set Up Shared Log Folder");
    // Cancelling does not erase the remembered path, so a share that is back by the next start can
    // be used again without a question.
    EXPECT_EQ(read_file(data_dir / "log_location.cfg"), bad.toStdString());
}

TEST_F(LogFolderTest, FileThatIsNotUtf8CountsAsUnreadable) {
    // A folder name whose bytes are not UTF-8: lenient decoding would create
    // a folder named with replacement characters and log there.
    const std::string bad = (share_root / "logs").string() + "\xff\xfe";
    write_file(data_dir / "log_location.cfg", bad);
    dialogs.paths = {""};
    start_app();
    ASSERT_FALSE(dialogs.boxes.empty());
    EXPECT_EQ(dialogs.boxes.front().title, "Set Up Shared Log Folder");
    EXPECT_EQ(shown_log_folder(), NOT_SET);
    EXPECT_EQ(read_file(data_dir / "log_location.cfg"), bad);
    // The body runs only if something was created under the share, and each such entry is reported
    // as a failure.
    for (const auto& entry : fs::directory_iterator(share_root.path())) ADD_FAILURE() << entry.path();
}
