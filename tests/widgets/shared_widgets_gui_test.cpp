// The multiple-match picker, the results window, the clipboard copy, the secret field and the detail row.
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>

#include "support/gui_fixture.h"
#include "support/secret_copy.h"
#include "widgets/secret_clipboard.h"
#include "widgets/secret_field.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// The shared dialogs and widgets are tested directly, with the main window serving as their
// parent. pick() holds the way to drive a modal picker: the steps are queued first and run inside
// the picker's own event loop.
class SharedDialogsTest : public GuiTest {
protected:
    void SetUp() override { start_app(); }

    // Builds one entry per name, in the given order: "one" becomes CN=one,DC=example,DC=com with
    // cn set to "one". Names go into the DN unescaped, so they must not hold commas or other
    // characters special there.
    static std::vector<DirectoryEntry> entries(std::initializer_list<const char*> names) {
        std::vector<DirectoryEntry> list;
        for (const char* n : names) {
            DirectoryEntry e(std::string("CN=") + n + ",DC=example,DC=com");
            e.set("cn", n);
            list.push_back(e);
        }
        return list;
    }
    // The line text the picker is given for an entry. Nothing follows the dash, so the expected
    // lines end in two spaces.
    static QString describe(const DirectoryEntry& e) { return QString::fromStdString(e.text("cn")) + "  \u2014  "; }

    // Runs `drive` on the open picker and returns what the picker gave.
    std::optional<DirectoryEntry> pick(const std::vector<DirectoryEntry>& list, std::function<void(QDialog*)> drive) {
        // choose() returns only once the picker is closed, so the steps must be queued before the
        // call; the timer fires when the picker's event loop runs. `drive` has to close the
        // picker, or the test hangs.
        QTimer::singleShot(0, [drive] {
            auto* picker = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(picker, nullptr);
            drive(picker);
        });
        return MatchPicker::choose(window.get(), list, "Multiple Users Found",
                                   [](const DirectoryEntry& e) { return describe(e); });
    }
};

QListWidget* picker_list(QDialog* picker) { return picker->findChild<QListWidget*>("lst_matches"); }

}  // namespace

TEST_F(SharedDialogsTest, PickerShowsTheEntriesInOrderWithNothingSelected) {
    // The names are neither in alphabetical order nor in one letter case, so any kind of sorting
    // would change the lines.
    auto list = entries({"zeta", "Alpha", "mid"});
    auto chosen = pick(list, [](QDialog* picker) {
        EXPECT_EQ(picker->objectName(), "picker_dialog");
        EXPECT_EQ(picker->windowTitle(), "Multiple Users Found");
        EXPECT_EQ(picker->size(), QSize(420, 320));
        EXPECT_TRUE(picker->isModal());
        EXPECT_NE(picker->parentWidget(), nullptr);
        // The number comes from the list: three entries give "3 matches".
        EXPECT_EQ(picker->findChild<QLabel*>("lbl_matches")->text(), "3 matches \u2014 select one:");
        QListWidget* lines = picker_list(picker);
        ASSERT_EQ(lines->count(), 3);
        EXPECT_EQ(lines->item(0)->text(), "zeta  \u2014  ");  // not sorted
        EXPECT_EQ(lines->item(1)->text(), "Alpha  \u2014  ");
        EXPECT_EQ(lines->item(2)->text(), "mid  \u2014  ");
        EXPECT_TRUE(lines->selectedItems().isEmpty());
        EXPECT_EQ(lines->selectionMode(), QAbstractItemView::SingleSelection);
        EXPECT_EQ(picker->findChild<QPushButton*>("btn_select")->text(), "Select");
        EXPECT_EQ(picker->findChild<QPushButton*>("btn_cancel")->property("buttonStyle").toString(), "light");
        // Cancel ends the modal loop, and the caller then gets an empty optional.
        picker->findChild<QPushButton*>("btn_cancel")->click();
    });
    EXPECT_FALSE(chosen.has_value());
}

TEST_F(SharedDialogsTest, PickerSelectAndDoubleClick) {
    auto list = entries({"one", "two", "three"});
    // Select with nothing selected keeps the picker open; then the second line is taken.
    bool still_open = false;
    // Capturing by reference is fine here, as pick() returns only after the lambda has run.
    auto chosen = pick(list, [&still_open](QDialog* picker) {
        picker->findChild<QPushButton*>("btn_select")->click();
        still_open = picker->isVisible();
        // Rows count from 0, so row 1 is "two".
        picker_list(picker)->setCurrentRow(1);
        picker->findChild<QPushButton*>("btn_select")->click();
    });
    EXPECT_TRUE(still_open);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->dn(), "CN=two,DC=example,DC=com");

    chosen = pick(list, [](QDialog* picker) {
        QListWidget* lines = picker_list(picker);
        lines->doItemsLayout();  // item geometry is laid out lazily
        const QRect rect = lines->visualItemRect(lines->item(2));
        // A real double click: press and release, then the second press as a double click.
        QTest::mouseClick(lines->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(lines->viewport(), Qt::LeftButton, {}, rect.center());
        if (picker->isVisible()) {  // the double click did not choose: fail instead of hanging
            ADD_FAILURE() << "double click did not close the picker; item rect " << rect.x() << "," << rect.y();
            picker->reject();
        }
    });
    // `chosen` still held "two" before this pick, so the DN below also shows that the double click
    // brought a new result.
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->dn(), "CN=three,DC=example,DC=com");
}

TEST_F(SharedDialogsTest, PickerClosedFromTheTitleBarGivesNothing) {
    auto list = entries({"one", "two"});
    auto chosen = pick(list, [](QDialog* picker) {
        picker_list(picker)->setCurrentRow(0);  // a selection alone does not choose
        picker->close();
    });
    EXPECT_FALSE(chosen.has_value());
}

TEST_F(SharedDialogsTest, ResultsWindowCountsExactPrefixes) {
    // A result counts as a success when its status starts with ADDED, REMOVED, MOVED or DELETED in
    // capitals. "added" and "Removed" fail on letter case, and "FAILED: not MOVED" because the
    // word is not at the start, so that case gives 0/3.
    struct Case {
        std::vector<BulkResult> results;
        QString first_line;
    } cases[] = {
        {{{"a", "ADDED"}, {"b", "ADDED"}, {"c", "NOT FOUND"}, {"d", "ADDED"}, {"e", "FAILED: busy (51)"}},
         "3/5 succeeded"},
        {{{"a", "REMOVED"}, {"b", "REMOVED"}}, "2/2 succeeded"},
        {{{"pc1", "MOVED"}, {"pc2", "DELETED"}, {"pc3", "ERROR: gone"}}, "2/3 succeeded"},
        {{{"a", "added"}, {"b", "Removed"}, {"c", "FAILED: not MOVED"}}, "0/3 succeeded"},
        {{}, "0/0 succeeded"},
    };
    for (const auto& c : cases) {
        QWidget* results = ResultsWindow::show_results(window.get(), "Bulk Add to Group \u2014 Results", c.results);
        ASSERT_NE(results, nullptr);
        auto* text = results->findChild<QPlainTextEdit*>("txt_results");
        // After the count and a blank line comes one "name: status" line per result, each ended by
        // a line break. With no results the text is just "0/0 succeeded" and the two breaks.
        QString expected = c.first_line + "\n\n";
        for (const auto& r : c.results) expected += r.name + ": " + r.status + "\n";
        EXPECT_EQ(text->toPlainText(), expected);
        EXPECT_TRUE(text->isReadOnly());
        results->close();
    }
}

TEST_F(SharedDialogsTest, ResultsWindowIsNotModalAndSeveralCanBeOpen) {
    // The main window has to be visible, because keys are typed into one of its fields further
    // down.
    window->show();
    QWidget* first = ResultsWindow::show_results(window.get(), "Bulk Move Results", {{"PC01", "MOVED"}});
    QWidget* second = ResultsWindow::show_results(window.get(), "Bulk Delete Results", {{"PC02", "NOT FOUND"}});
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(first->windowTitle(), "Bulk Move Results");
    EXPECT_EQ(first->size(), QSize(460, 420));
    EXPECT_EQ(first->windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // A widget with a parent is normally drawn inside it. This one must be a window of its own and
    // still belong to the main window.
    EXPECT_TRUE(first->isWindow());
    EXPECT_EQ(first->parentWidget(), window.get());
    // The main window still takes input.
    find<QLineEdit>("txt_server")->setText("");
    QTest::keyClicks(find<QLineEdit>("txt_server"), "dc1");
    EXPECT_EQ(find<QLineEdit>("txt_server")->text(), "dc1");
    // Close closes only its own window.
    QPointer<QWidget> watch = first;
    first->findChild<QPushButton*>("btn_close")->click();
    QApplication::processEvents();
    // processEvents() does not carry out deferred deletes when called outside an event loop, so
    // they are sent by hand. Without this the closed window would still exist at the next check.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
    EXPECT_TRUE(second->isVisible());
    second->close();
}

TEST_F(SharedDialogsTest, CopyToClipboardReplacesTheText) {
    // Old text is put there first, so the check cannot pass on something left over that happens to
    // match.
    QGuiApplication::clipboard()->setText("old");
    copy_to_clipboard("CN=John Doe,OU=Staff,DC=example,DC=com");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "CN=John Doe,OU=Staff,DC=example,DC=com");
    EXPECT_TRUE(dialogs.boxes.empty());
}

// A secret field copies only through the secret clipboard: marked for
// clipboard managers and taken off again when its timer fires, whichever way
// the operator copies. Selecting its text, by mouse or keyboard, never fills
// the X11 primary selection (where the platform has one).
TEST_F(SharedDialogsTest, SecretFieldCopiesOnlyAsASecret) {
    const QString secret = "Sf7-Secret-Pw#1";
    QWidget frame;
    auto* layout = new QVBoxLayout(&frame);
    // The frame owns the field and is itself a local, so the field goes with it at the end of the
    // test.
    auto* field = new SecretField(secret, &frame);
    layout->addWidget(field);
    frame.show();
    // Keyboard focus takes effect only in the active window, and the Ctrl+C cases below need the
    // field to have it.
    QApplication::setActiveWindow(&frame);
    field->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(field->isReadOnly());
    // Dragging the text out would be one more way to copy it past the secret clipboard.
    EXPECT_FALSE(field->dragEnabled());
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The timer belongs to the application and is found by name, so the cases below can watch
    // whether a copy is waiting to be cleared.
    auto* timer = [] {
        copy_secret_to_clipboard("x");  // makes the timer, then takes the copy off again
        clear_secret_from_clipboard();
        return qApp->findChild<QTimer*>("secret_clipboard_timer");
    }();
    ASSERT_NE(timer, nullptr);

    const auto by_menu = [field] { copy_by_context_menu(field); };
    // Returns a function that presses the key later. It holds the field and the key by value, so
    // it can be stored in the tables below.
    const auto key = [field](Qt::Key k) { return [field, k] { QTest::keyClick(field, k, Qt::ControlModifier); }; };
    // A partial selection is copied as just that part, and is still treated as a secret: 6
    // characters from position 4 of "Sf7-Secret-Pw#1" are "Secret".
    struct Case {
        const char* how;
        std::function<void()> copy;
        int from, length;  // the selection; length 0: none
        QString copied;    // empty: the clipboard keeps what it had
    } cases[] = {
        {"Ctrl+C", key(Qt::Key_C), 0, int(secret.size()), secret},
        {"Ctrl+Insert", key(Qt::Key_Insert), 0, int(secret.size()), secret},
        {"context menu", by_menu, 0, int(secret.size()), secret},
        {"part, Ctrl+C", key(Qt::Key_C), 4, 6, "Secret"},
        {"part, context menu", by_menu, 0, 3, "Sf7"},
        {"nothing selected, Ctrl+C", key(Qt::Key_C), 0, 0, ""},
        {"nothing selected, context menu", by_menu, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // A known text before each case shows whether the copy replaced it or rightly left it
        // alone.
        clipboard->setText("before");
        if (c.length) field->setSelection(c.from, c.length);
        else field->deselect();
        c.copy();
        if (c.copied.isEmpty()) {
            EXPECT_EQ(clipboard->text(), "before");
            // With nothing selected no countdown may start either, or the operator's own clipboard
            // text could be cleared later.
            EXPECT_FALSE(timer->isActive());
            continue;
        }
        expect_secret_copy_then_cleared(c.copied);
    }

    // The primary selection: selected by keyboard, by a mouse drag, by a
    // double click or by the menu, the field never leaves the secret there.
    if (!clipboard->supportsSelection()) return;  // the offscreen platform has none; the X11 one does
    // Two points at mid-height, 2 pixels in from either edge, so a drag from one to the other runs
    // across the text.
    const QPoint left(2, field->height() / 2), right(field->width() - 2, field->height() / 2);
    const std::pair<const char*, std::function<void()>> selections[] = {
        {"Ctrl+A", key(Qt::Key_A)},
        {"Shift+End",
         [field] {
             // Shift+End selects from the cursor to the end, so the cursor is first put at the
             // start; from the end it would select nothing.
             QTest::keyClick(field, Qt::Key_Home);
             QTest::keyClick(field, Qt::Key_End, Qt::ShiftModifier);
         }},
        {"mouse drag",
         [field, left, right] {
             QTest::mousePress(field, Qt::LeftButton, {}, left);
             QTest::mouseMove(field, right);
             QTest::mouseRelease(field, Qt::LeftButton, {}, right);
         }},
        {"double click", [field, right] { QTest::mouseDClick(field, Qt::LeftButton, {}, right); }},
        {"menu's Select All", [field] { select_all_by_context_menu(field); }},
        {"selectAll()", [field] { field->selectAll(); }},
    };
    for (const auto& [how, select] : selections) {
        SCOPED_TRACE(how);
        // Clears what the previous round selected, so that hasSelectedText() below speaks for this
        // way of selecting.
        field->deselect();
        clipboard->setText("kept", QClipboard::Selection);
        select();
        QApplication::processEvents();
        // Without this the next check would pass for a step that selected nothing at all.
        EXPECT_TRUE(field->hasSelectedText());
        // Any piece of the secret counts as a leak, not just the whole of it. Empty text is let
        // through separately, because every string contains the empty one. "kept" is not part of
        // the secret, so an untouched selection passes too.
        EXPECT_FALSE(secret.contains(clipboard->text(QClipboard::Selection)) &&
                     !clipboard->text(QClipboard::Selection).isEmpty())
            << clipboard->text(QClipboard::Selection).toStdString();
    }
    // The primary selection is shared by the whole session, so the test leaves nothing of its own
    // there.
    clipboard->clear(QClipboard::Selection);
}

TEST_F(SharedDialogsTest, DetailRowWrapsLongValuesAt280Pixels) {
    QWidget frame;
    frame.resize(420, 200);
    new QVBoxLayout(&frame);
    const QString long_dn =
        "CN=Someone,OU=Very-Long-Organisational-Unit-Name,OU=AnotherLongLevel,OU=Staff,DC=example,DC=com";
    // The first row gets no color and the second does, so the checks below can tell whether a
    // color stays with its own row.
    add_detail_row(&frame, "OU:", long_dn);
    add_detail_row(&frame, "Status:", "Disabled", "#B91C1C");
    frame.show();
    QApplication::processEvents();

    // Children are found in the order they were added, so index 0 is the OU row and index 1 the
    // Status row in both lists.
    auto names = frame.findChildren<QLabel*>("lbl_detail_name");
    auto values = frame.findChildren<QLabel*>("lbl_detail_value");
    ASSERT_EQ(names.size(), 2);
    ASSERT_EQ(values.size(), 2);
    EXPECT_EQ(names[0]->text(), "OU:");
    EXPECT_TRUE(names[0]->font().bold());
    EXPECT_EQ(names[0]->font().pointSize(), 9);
    EXPECT_EQ(names[0]->buddy(), values[0]);
    EXPECT_EQ(values[0]->text(), long_dn);
    EXPECT_EQ(values[1]->palette().color(QPalette::WindowText), QColor("#B91C1C"));
    EXPECT_NE(values[0]->palette().color(QPalette::WindowText), QColor("#B91C1C"));
    // The value takes at most 280 pixels of width and grows in height instead.
    EXPECT_LE(values[0]->sizeHint().width(), 280);
    // At 280 pixels the long DN must need more than two lines' height, which proves that it wraps
    // and is not cut off.
    EXPECT_GT(values[0]->heightForWidth(280), 2 * values[0]->fontMetrics().height());
    EXPECT_LE(frame.minimumSizeHint().width(), 420);
    // A short value takes exactly one line, so the wrapping costs such rows no extra height.
    EXPECT_EQ(values[1]->heightForWidth(280), values[1]->fontMetrics().height());
}

TEST_F(SharedDialogsTest, MessageBoxesShowTheirTextAsPlainText) {
    // Box texts quote directory values; markup in them is shown, not rendered.
    const QString text = "<b>Helpdesk</b> matches 2 objects:\n  CN=<i>x</i>,DC=example,DC=com";
    // The real boxes are needed here; `dialogs` of the fixture only records what would be shown
    // and has no text format to check.
    QtDialogs real;
    using Show = std::function<void()>;
    // Dismissing a box must count as No for the yes/no question and as Cancel for the retry one,
    // so both are expected to give false.
    const Show shows[] = {
        [&] { real.show_info(window.get(), "T", text); },
        [&] { real.show_warning(window.get(), "T", text); },
        [&] { real.show_error(window.get(), "T", text); },
        [&] { EXPECT_FALSE(real.ask_yes_no(window.get(), "T", text)); },
        [&] { EXPECT_FALSE(real.ask_retry_cancel(window.get(), "T", text)); },
    };
    for (const auto& show : shows) {
        bool seen = false;
        // Queued before the box opens, because show() does not return until the box is closed. The
        // timer fires inside the box's event loop, where the box is the active modal widget.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            seen = true;
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            EXPECT_EQ(box->text(), text);
            box->reject();
        });
        show();
        // The checks sit in the timer's function, so without this flag a box that never appeared
        // would go unnoticed.
        EXPECT_TRUE(seen);
    }
}
