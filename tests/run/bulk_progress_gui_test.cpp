#include <QApplication>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <atomic>
#include <chrono>
#include <thread>

#include "directory/resolvers.h"
#include "run/bulk_progress.h"
#include "support/action_log.h"
#include "support/gui_fixture.h"
#include "support/loopback_relay.h"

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
    EXPECT_GE(most_done, 0);
    EXPECT_EQ(window->findChild<QProgressDialog*>("bulk_progress"), nullptr);  // gone before the results

    const std::string rows = ActionLog::local(home_dir.path()).text();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), total + 1);
    EXPECT_NE(rows.find("Bulk Add to Group,no-such-user-0 -> Sales Team,NOT FOUND\r\n"), std::string::npos);
    auto* results = window->findChild<QPlainTextEdit*>("txt_results");
    ASSERT_NE(results, nullptr);
    EXPECT_TRUE(results->toPlainText().startsWith(QString("0/%1 succeeded\n\n").arg(total)));
}

// Cancel part-way: the batch of names in hand is finished, every later name
// gets a CANCELLED row, and the results window still opens with every name.
TEST_F(BulkProgressTest, CancelStopsAfterTheBatchInHandAndEveryNameGetsARow) {
    fill_connection();
    // Names are looked up a batch at a time: the first batch ends at cancel_at,
    // the second (which the click lands in) at batch_end.
    const int total = 250, cancel_at = static_cast<int>(NAMES_PER_SEARCH), batch_end = 2 * cancel_at;
    auto name = [](int i) { return QString("cancel-me-%1").arg(i, 3, 10, QChar('0')); };
    QString names;
    for (int i = 0; i < total; ++i) names += name(i) + "\n";

    // The search of the second batch waits at the relay until Cancel has been
    // clicked, so the click always lands while that batch is in hand.
    std::atomic<bool> cancel_clicked{false};
    const std::string held = name(cancel_at + 10).toStdString();
    LoopbackRelay relay(DcEnv::get().host, 389, RelayTls::in_folder(DcEnv::get().tls_dir()),
                        [&](std::string_view, std::string_view sent) {
                            // All that was sent: the name may arrive split over two reads.
                            if (sent.find(held) != std::string_view::npos)
                                for (int i = 0; i < 3000 && !cancel_clicked; ++i)
                                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                            return RelayAction::Pass;
                        });
    find<QLineEdit>("txt_server")->setText(QString::fromStdString(relay.address()));
    find<QPlainTextEdit>("txt_bulk_users")->setPlainText(names);
    find<QLineEdit>("txt_bulk_target_group")->setText("Sales Team");
    dialogs.answers = {true};

    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* p = window->findChild<QProgressDialog*>("bulk_progress");
        if (cancel_clicked || !p || !p->isVisible() || p->value() < cancel_at) return;
        QTest::mouseClick(p->findChild<QPushButton*>(), Qt::LeftButton);
        cancel_clicked = true;
    });
    watcher.start(0);
    click("btn_bulk_add_to_group");
    watcher.stop();
    ASSERT_TRUE(cancel_clicked);

    const std::string rows = ActionLog::local(home_dir.path()).text();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), total + 1);
    for (int i = 0; i < total; ++i) {
        const std::string status = i < batch_end ? "NOT FOUND" : "CANCELLED";
        EXPECT_NE(rows.find("Bulk Add to Group," + name(i).toStdString() + " -> Sales Team," + status + "\r\n"),
                  std::string::npos)
            << i;
    }
    auto* results = window->findChild<QPlainTextEdit*>("txt_results");
    ASSERT_NE(results, nullptr);
    EXPECT_TRUE(results->toPlainText().startsWith(QString("0/%1 succeeded\n\n").arg(total)));
    EXPECT_TRUE(results->toPlainText().contains(name(total - 1) + ": CANCELLED"));
}

// Cancel while a batch waits on the server: the progress stays up saying
// "Cancelling…" and keeps the window's input off until the run has returned
// (closing it or pressing Escape changes nothing; a click on another
// operation's button starts nothing); then every name gets its row as before.
TEST_F(BulkProgressTest, CancelKeepsTheProgressUpUntilTheRunHasReturned) {
    fill_connection();
    const int total = 250, cancel_at = static_cast<int>(NAMES_PER_SEARCH), batch_end = 2 * cancel_at;
    auto name = [](int i) { return QString("hold-me-%1").arg(i, 3, 10, QChar('0')); };
    QString names;
    for (int i = 0; i < total; ++i) names += name(i) + "\n";

    // The second batch's search waits at the relay until the checks are done.
    std::atomic<bool> release{false};
    const std::string held = name(cancel_at + 10).toStdString();
    LoopbackRelay relay(DcEnv::get().host, 389, RelayTls::in_folder(DcEnv::get().tls_dir()),
                        [&](std::string_view, std::string_view sent) {
                            // All that was sent: the name may arrive split over two reads.
                            if (sent.find(held) != std::string_view::npos)
                                for (int i = 0; i < 3000 && !release; ++i)
                                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                            return RelayAction::Pass;
                        });
    find<QLineEdit>("txt_server")->setText(QString::fromStdString(relay.address()));
    find<QPlainTextEdit>("txt_bulk_users")->setPlainText(names);
    find<QLineEdit>("txt_bulk_target_group")->setText("Sales Team");
    // Would warn at once if its click got through.
    find<QLineEdit>("txt_lookup_user")->setText("   ");
    auto* other_operation = find<QPushButton>("btn_lookup_user");
    dialogs.answers = {true};

    bool cancel_clicked = false, checked = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* p = window->findChild<QProgressDialog*>("bulk_progress");
        if (checked || !p || !p->isVisible() || p->value() < cancel_at) return;
        if (!cancel_clicked) {
            // The button itself, not a click at its place: a dialog shown a
            // moment ago may not have laid its button out yet.
            p->findChild<QPushButton*>()->click();
            cancel_clicked = true;
            return;
        }
        checked = true;
        EXPECT_TRUE(p->isVisible());
        EXPECT_EQ(p->labelText(), "Cancelling\u2026");
        EXPECT_FALSE(p->close());
        QTest::keyClick(p, Qt::Key_Escape);
        EXPECT_TRUE(p->isVisible());
        EXPECT_EQ(p->labelText(), "Cancelling\u2026");
        const size_t boxes = dialogs.boxes.size();
        QTest::mouseClick(other_operation, Qt::LeftButton);
        EXPECT_EQ(dialogs.boxes.size(), boxes);
        release = true;
    });
    watcher.start(0);
    click("btn_bulk_add_to_group");
    watcher.stop();
    release = true;
    ASSERT_TRUE(checked);
    EXPECT_EQ(window->findChild<QProgressDialog*>("bulk_progress"), nullptr);

    const std::string rows = ActionLog::local(home_dir.path()).text();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), total + 1);
    for (int i = 0; i < total; ++i) {
        const std::string status = i < batch_end ? "NOT FOUND" : "CANCELLED";
        EXPECT_NE(rows.find("Bulk Add to Group," + name(i).toStdString() + " -> Sales Team," + status + "\r\n"),
                  std::string::npos)
            << i;
    }
    auto* results = window->findChild<QPlainTextEdit*>("txt_results");
    ASSERT_NE(results, nullptr);
    EXPECT_TRUE(results->toPlainText().startsWith(QString("0/%1 succeeded\n\n").arg(total)));
    // Once the run has returned the window takes clicks again.
    QTest::mouseClick(other_operation, Qt::LeftButton);
    ASSERT_FALSE(dialogs.boxes.empty());
    EXPECT_EQ(dialogs.last().title, "Warning");
}
