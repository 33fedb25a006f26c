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

    // A bulk add of TOTAL unknown names "{prefix}000"…: the first batch of
    // lookups ends at CANCEL_AT, the second (the one a cancel lands in) at
    // BATCH_END.
    static constexpr int TOTAL = 250;
    static constexpr int CANCEL_AT = static_cast<int>(NAMES_PER_SEARCH), BATCH_END = 2 * CANCEL_AT;
    static QString bulk_name(const char* prefix, int i) {
        return QString("%1%2").arg(prefix).arg(i, 3, 10, QChar('0'));
    }

    // Types the names and the group into the panel, with the connection
    // through a relay where the second batch's search waits until `release`
    // is set; the confirmation will be answered Yes.
    std::unique_ptr<LoopbackRelay> hold_second_batch(const char* prefix, std::atomic<bool>& release) {
        fill_connection();
        QString names;
        for (int i = 0; i < TOTAL; ++i) names += bulk_name(prefix, i) + "\n";
        const std::string held = bulk_name(prefix, CANCEL_AT + 10).toStdString();
        auto relay =
            std::make_unique<LoopbackRelay>(DcEnv::get().host, 389, RelayTls::in_folder(DcEnv::get().tls_dir()),
                                            [held, &release](std::string_view, std::string_view sent) {
                                                // All that was sent: the name may arrive split over two reads.
                                                if (sent.find(held) != std::string_view::npos)
                                                    for (int i = 0; i < 3000 && !release; ++i)
                                                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                                return RelayAction::Pass;
                                            });
        find<QLineEdit>("txt_server")->setText(QString::fromStdString(relay->address()));
        find<QPlainTextEdit>("txt_bulk_users")->setPlainText(names);
        find<QLineEdit>("txt_bulk_target_group")->setText("Sales Team");
        dialogs.answers = {true};
        return relay;
    }

    // Every name has its row: NOT FOUND up to the end of the batch in hand,
    // CANCELLED after; and the results window lists them all.
    void expect_cancelled_after_the_batch_in_hand(const char* prefix) {
        const std::string rows = ActionLog::local(home_dir.path()).text();
        EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), TOTAL + 1);
        for (int i = 0; i < TOTAL; ++i) {
            const std::string status = i < BATCH_END ? "NOT FOUND" : "CANCELLED";
            EXPECT_NE(rows.find("Bulk Add to Group," + bulk_name(prefix, i).toStdString() + " -> Sales Team," + status +
                                "\r\n"),
                      std::string::npos)
                << i;
        }
        auto* results = window->findChild<QPlainTextEdit*>("txt_results");
        ASSERT_NE(results, nullptr);
        EXPECT_TRUE(results->toPlainText().startsWith(QString("0/%1 succeeded\n\n").arg(TOTAL)));
        EXPECT_TRUE(results->toPlainText().contains(bulk_name(prefix, TOTAL - 1) + ": CANCELLED"));
    }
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
    // The search of the second batch waits at the relay until Cancel has been
    // clicked, so the click always lands while that batch is in hand.
    std::atomic<bool> cancel_clicked{false};
    const auto relay = hold_second_batch("cancel-me-", cancel_clicked);

    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* p = window->findChild<QProgressDialog*>("bulk_progress");
        if (cancel_clicked || !p || !p->isVisible() || p->value() < CANCEL_AT) return;
        QTest::mouseClick(p->findChild<QPushButton*>(), Qt::LeftButton);
        cancel_clicked = true;
    });
    watcher.start(0);
    click("btn_bulk_add_to_group");
    watcher.stop();
    ASSERT_TRUE(cancel_clicked);
    expect_cancelled_after_the_batch_in_hand("cancel-me-");
}

// Cancel while a batch waits on the server: the progress stays up saying
// "Cancelling…" and keeps the window's input off until the run has returned
// (closing it or pressing Escape changes nothing; a click on another
// operation's button starts nothing); then every name gets its row as before.
TEST_F(BulkProgressTest, CancelKeepsTheProgressUpUntilTheRunHasReturned) {
    // The second batch's search waits at the relay until the checks are done.
    std::atomic<bool> release{false};
    const auto relay = hold_second_batch("hold-me-", release);
    // Would warn at once if its click got through.
    find<QLineEdit>("txt_lookup_user")->setText("   ");
    auto* other_operation = find<QPushButton>("btn_lookup_user");

    bool cancel_clicked = false, checked = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* p = window->findChild<QProgressDialog*>("bulk_progress");
        if (checked || !p || !p->isVisible() || p->value() < CANCEL_AT) return;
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
    expect_cancelled_after_the_batch_in_hand("hold-me-");
    // Once the run has returned the window takes clicks again.
    QTest::mouseClick(other_operation, Qt::LeftButton);
    ASSERT_FALSE(dialogs.boxes.empty());
    EXPECT_EQ(dialogs.last().title, "Warning");
}
