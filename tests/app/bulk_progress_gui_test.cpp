/*
 * Checks the progress dialog of bulk runs: a list one name below the threshold opens none, while a
 * run over 200 names shows it, removes it, and leaves log rows and a results window behind. The
 * long run is driven through the main window's own fields and button.
 */
#include <QApplication>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QTimer>

#include "widgets/bulk_progress.h"
#include "support/action_log.h"
#include "support/gui_fixture.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

class BulkProgressTest : public GuiTest {
protected:
    void SetUp() override { start_app(); }
};

}  // namespace

TEST_F(BulkProgressTest, ShortListsShowNoDialog) {
    BulkProgress progress(window.get(), "x", BulkProgress::MIN_NAMES_FOR_DIALOG - 1);
    EXPECT_FALSE(progress.shown());
}

TEST_F(BulkProgressTest, LongBulkRunShowsProgressAndKeepsRowsAndResults) {
    fill_connection();
    const int total = 200;
    QString names;
    for (int i = 0; i < total; ++i) names += QString("no-such-user-%1\n").arg(i);
    find<QPlainTextEdit>("txt_bulk_users")->setPlainText(names);
    find<QLineEdit>("txt_bulk_target_group")->setText("Sales Team");
    dialogs.answers = {true};

    // Timers still run during the bulk run (the window keeps painting): watch the dialog from one.
    int most_done = -1, maximum = 0;
    // A zero-interval timer fires on each pass of the event loop, so it samples the dialog while
    // click() is still inside the run.
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (auto* p = window->findChild<QProgressDialog*>("bulk_progress"); p && p->isVisible()) {
            most_done = std::max(most_done, p->value());
            maximum = p->maximum();
        }
    });
    watcher.start(0);
    click("btn_bulk_add_to_group");
    watcher.stop();

    EXPECT_EQ(maximum, total);
    // most_done starts at -1, so reaching 0 proves that the dialog was seen visible at least once.
    EXPECT_GE(most_done, 0);
    EXPECT_EQ(window->findChild<QProgressDialog*>("bulk_progress"), nullptr);  // gone before the results

    const std::string rows = ActionLog::local(home_dir.path()).text();
    // One line per name and one more: 201 line ends for 200 names.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), total + 1);
    EXPECT_NE(rows.find("Bulk Add to Group,no-such-user-0 -> Sales Team,NOT FOUND\r\n"), std::string::npos);
    auto* results = window->findChild<QPlainTextEdit*>("txt_results");
    ASSERT_NE(results, nullptr);
    // None of the made-up names exists, so the count must read "0/200 succeeded".
    EXPECT_TRUE(results->toPlainText().startsWith(QString("0/%1 succeeded\n\n").arg(total)));
}
