/*
 * Tests the idle expiry of the admin password and the About dialog through the real main window.
 * The idle tests move a fake clock and call check() themselves, so hours pass without waiting;
 * activity comes from simulated keys and clicks. The About tests open the dialog by clicking its
 * label and compare what it shows with the running program and the log folder setting.
 */
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "support/gui_fixture.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// Starts with all three connection fields filled, so a test can tell that expiry empties the
// password and leaves the server and admin name alone.
class IdleTest : public GuiTest {
protected:
    void SetUp() override {
        start_app();
        find<QLineEdit>("txt_server")->setText("dc1");
        find<QLineEdit>("txt_admin")->setText("admin");
        find<QLineEdit>("txt_password")->setText("secret");
    }
    IdleExpiry& idle() const { return *find<IdleExpiry>("idle_expiry"); }
};

// Has no SetUp of its own: a test may have to write a settings file or replace a service before
// the app starts, so each one starts it itself.
class AboutTest : public GuiTest {
protected:
    // Returns while the dialog is still open, or null if the click opened none. The caller closes
    // it.
    QDialog* open_about() {
        QTest::mouseClick(find<QLabel>("lbl_about"), Qt::LeftButton);
        return window->findChild<QDialog*>("about_dialog");
    }
};

// Hashes the file with the system's sha256sum command, so the expected value doesn't come from the
// code under test. The first 64 characters of its output are the hex digest; if the command gives
// no output the result is empty, which the caller's size check catches.
std::string sha256sum(const std::string& path) {
    std::string out;
    if (FILE* p = popen(("sha256sum '" + path + "'").c_str(), "r")) {
        char buf[128] = {};
        if (fgets(buf, sizeof buf, p)) out = std::string(buf).substr(0, 64);
        pclose(p);
    }
    return out;
}

}  // namespace

TEST_F(IdleTest, CheckRunsEveryMinuteAndExpiresOnlyAfterMoreThanTwoHours) {
    ASSERT_NE(find<QTimer>("idle_timer"), nullptr);
    EXPECT_TRUE(find<QTimer>("idle_timer")->isActive());
    EXPECT_TRUE(find<QTimer>("idle_timer")->isSingleShot());
    EXPECT_EQ(find<QTimer>("idle_timer")->interval(), 60000);

    // The limit is exclusive: 7200 s keeps the password, and the 60 s added below make 7260 s,
    // which expires it.
    clock.advance(7200);
    idle().check();
    EXPECT_EQ(find<QLineEdit>("txt_password")->text(), "secret");  // exactly 7,200 s is not yet idle
    EXPECT_TRUE(dialogs.boxes.empty());

    clock.advance(60);
    idle().check();
    EXPECT_EQ(find<QLineEdit>("txt_password")->text(), "");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().kind, "warning");
    EXPECT_EQ(dialogs.last().title, "Session Expired");
    EXPECT_EQ(dialogs.last().text, "No activity detected for 2 hours. Please re-enter the admin password to continue.");
    EXPECT_EQ(find<QLineEdit>("txt_server")->text(), "dc1");
    EXPECT_EQ(find<QLineEdit>("txt_admin")->text(), "admin");
    // The timer is single-shot, so it has to be running after a check for another one to follow.
    EXPECT_TRUE(find<QTimer>("idle_timer")->isActive());
    // Expiry counts as a fresh start; otherwise the next check would find the session idle again.
    EXPECT_DOUBLE_EQ(idle().last_activity(), clock.seconds());
}

TEST_F(IdleTest, EmptyPasswordShowsNothingButRestartsTheCount) {
    find<QLineEdit>("txt_password")->clear();
    // 8000 s is past the limit, so it is the empty password alone that keeps the warning away.
    clock.advance(8000);
    idle().check();
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_DOUBLE_EQ(idle().last_activity(), clock.seconds());
}

TEST_F(IdleTest, InputAnywhereCountsAsActivityAndKeepsItsHandlers) {
    window->show();
    const double start = idle().last_activity();
    clock.advance(5000);
    QTest::keyClick(find<QLineEdit>("txt_server"), Qt::Key_X);
    EXPECT_EQ(find<QLineEdit>("txt_server")->text(), "dc1x");  // the field still got its key
    EXPECT_DOUBLE_EQ(idle().last_activity(), start + 5000);
    clock.advance(3000);
    QTest::mouseClick(find<QLineEdit>("txt_admin"), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(idle().last_activity(), start + 8000);
    // By now 8100 s have passed since the start, more than the limit, but just 100 s since the
    // click, so the password must survive.
    clock.advance(100);
    idle().check();
    EXPECT_EQ(find<QLineEdit>("txt_password")->text(), "secret");
}

TEST_F(AboutTest, ShowsVersionHashAndLocalLogging) {
    start_app();
    QDialog* about = open_about();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->windowTitle(), "About");
    EXPECT_EQ(about->size(), QSize(420, 360));
    // Equal minimum and maximum sizes mean the operator can't resize the dialog.
    EXPECT_EQ(about->minimumSize(), about->maximumSize());
    EXPECT_EQ(about->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(about->findChild<QLabel*>("lbl_version")->text(), "Version 2.0.0");
    EXPECT_EQ(about->findChild<QLabel*>("lbl_about_publisher")->text(), "Publisher: Tavimor by https://tavimor.org");
    EXPECT_EQ(about->findChild<QLabel*>("lbl_log_folder")->text(), "Not set \u2014 using local logs only");
    auto* hash = about->findChild<QLineEdit*>("txt_hash");
    EXPECT_TRUE(hash->isReadOnly());
    const std::string expected = sha256sum(platform::program_path()->string());
    ASSERT_EQ(expected.size(), 64u);
    EXPECT_EQ(hash->text().toStdString(), expected);
    about->close();
}

TEST_F(AboutTest, UnreadableProgramFileGivesTheFailureText) {
    start_app();
    // Takes down the app just started so that the next one is built with the replaced service.
    // GoogleTest calls TearDown again after the test, so the fixture has to bear a second call.
    TearDown();
    start_app_with(dialogs, [](AppServices& services) {
        services.program_file = [] { return std::optional<std::filesystem::path>("/nonexistent/tavimor"); };
    });
    QDialog* about = open_about();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->findChild<QLineEdit*>("txt_hash")->text(), "(unavailable \u2014 could not read the running file)");
    about->close();
}

TEST_F(AboutTest, ChangeLogFolderClosesTheDialogEvenWhenCancelled) {
    start_app();
    QDialog* about = open_about();
    ASSERT_NE(about, nullptr);
    // The dialog may be deleted once it closes; the QPointer then turns null, where `about` would
    // dangle.
    QPointer<QDialog> guard(about);
    // An empty path is the answer of a cancelled folder choice.
    dialogs.paths = {""};
    about->findChild<QPushButton*>("btn_change_log_folder")->click();
    QApplication::processEvents();
    EXPECT_TRUE(guard.isNull() || !guard->isVisible());
    // The later-change form skips the first-run explanation.
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[0].kind, "folder");
    EXPECT_EQ(dialogs.boxes[1].title, "Using Local Logs Only");
}

TEST_F(AboutTest, ShowsTheSharedFolderWhenSet) {
    TempDir share;
    // Written before start_app(), so the setting is already there when the app comes up.
    write_file(data_dir / "log_location.cfg", share.path().string());
    start_app();
    QDialog* about = open_about();
    EXPECT_EQ(about->findChild<QLabel*>("lbl_log_folder")->text().toStdString(), share.path().string());
    about->close();
}
