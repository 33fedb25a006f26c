// The user and group search pickers against the test domain controller.
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QProgressDialog>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "support/gui_fixture.h"
#include "support/loopback_relay.h"
#include "support/panel_fixture.h"
#include "support/picker_support.h"
#include "ui/pickers/pickers.h"
#include "ui/pickers/search_picker.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

const QString PICKERS_OU = "OU=Pickers,DC=example,DC=com";
const QString STAFF_OU = "OU=Staff,DC=example,DC=com";
const QString INITIAL = "Type at least 2 characters to search.";

QLineEdit* entry(SearchPicker* p) { return p->findChild<QLineEdit*>("txt_search"); }
QListWidget* list(SearchPicker* p) { return p->findChild<QListWidget*>("lst_results"); }
QString status(SearchPicker* p) { return p->findChild<QLabel*>("lbl_status")->text(); }
// Types `text` into a cleared search entry and runs the search with Return.
void search_now(SearchPicker* p, const QString& text) {
    entry(p)->setText(text);
    QTest::keyClick(entry(p), Qt::Key_Return);
}

// The pickers alone, over the Pickers OU.
class SearchPickerTest : public PanelTest {
protected:
    QLineEdit field;  // the target; each test's own
    Pickers pickers{&window, dialogs, connector, policy};

    void SetUp() override {
        PanelTest::SetUp();
        settings.base_dn = PICKERS_OU.toStdString();
        field.setText("unchanged");
    }

    SearchPicker* open_users() {
        pickers.browse_users(&field);
        return qobject_cast<SearchPicker*>(open_picker());
    }
    SearchPicker* open_groups(QLineEdit* target) {
        pickers.browse_groups(target);
        return qobject_cast<SearchPicker*>(open_picker());
    }
};

// The whole window, for the panels' Browse... buttons.
class BrowseButtonsTest : public GuiTest {
protected:
    void SetUp() override {
        start_app();
        fill_connection(PICKERS_OU.toStdString());
    }
};

}  // namespace

TEST_F(SearchPickerTest, OpensOverTheMainWindowEmpty) {
    SearchPicker* p = open_users();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->windowTitle(), "Search Users");
    EXPECT_EQ(p->size(), QSize(440, 460));
    EXPECT_EQ(p->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(p->parentWidget(), &window);
    EXPECT_EQ(status(p), INITIAL);
    EXPECT_EQ(list(p)->count(), 0);
    EXPECT_EQ(p->search_base(), PICKERS_OU.toStdString());
    screenshot(p, "search_users");
    p->reject();

    SearchPicker* g = open_groups(&field);
    EXPECT_EQ(g->windowTitle(), "Search Groups");
    EXPECT_EQ(g->size(), QSize(420, 440));
    EXPECT_EQ(g->findChild<QLabel*>("lbl_prompt")->text(), "Search (matches name or description):");
    g->reject();
}

TEST_F(SearchPickerTest, SearchDelayAndMinimumLength) {
    SearchPicker* p = open_users();
    ASSERT_NE(p, nullptr);
    const int opened = p->connection()->search_count();

    // One character: the hint, and no search.
    QTest::keyClicks(entry(p), "p");
    QTest::qWait(600);
    EXPECT_EQ(p->connection()->search_count(), opened);
    EXPECT_EQ(status(p), INITIAL);

    // Three characters typed together: one search, for the whole text.
    entry(p)->clear();
    QTest::keyClicks(entry(p), "pk-");
    QTest::qWait(900);
    EXPECT_EQ(p->connection()->search_count(), opened + 1);
    EXPECT_EQ(lines_of(list(p)),
              QStringList({"pk-alpha  \u2014  Pk Alpha", "pk-Beta  \u2014  Pk Beta  pk.beta@example.com",
                           "pk-delta  \u2014  pk.delta@example.com", "pk-gamma"}));
    EXPECT_EQ(status(p), "4 result(s).");

    // Back to one character: the list empties without a search.
    QTest::keyClick(entry(p), Qt::Key_Backspace);
    QTest::keyClick(entry(p), Qt::Key_Backspace);
    QTest::qWait(600);
    EXPECT_EQ(p->connection()->search_count(), opened + 1);
    EXPECT_EQ(list(p)->count(), 0);
    EXPECT_EQ(status(p), INITIAL);

    // Return searches at once, and the delay adds no second search.
    entry(p)->setText("pk-g");
    QTest::keyClick(entry(p), Qt::Key_Return);
    EXPECT_EQ(p->connection()->search_count(), opened + 2);
    EXPECT_EQ(lines_of(list(p)), QStringList({"pk-gamma"}));
    QTest::qWait(600);
    EXPECT_EQ(p->connection()->search_count(), opened + 2);
    p->reject();
}

TEST_F(SearchPickerTest, TypedFilterCharactersAreMatchedLiterally) {
    settings.base_dn = STAFF_OU.toStdString();
    SearchPicker* p = open_users();
    ASSERT_NE(p, nullptr);
    struct Case {
        const char* text;
        QStringList lines;
        const char* status;
    } cases[] = {
        {"a*b", {"astarb  \u2014  a*b"}, "1 result(s)."},
        {"(b)", {"a(b)c  \u2014  a(b)c"}, "1 result(s)."},
        {"k\\sl", {"backslash  \u2014  back\\slash"}, "1 result(s)."},
        {" zz*( ", {}, "No users found matching \"zz*(\"."},
    };
    for (const auto& c : cases) {
        search_now(p, c.text);
        EXPECT_EQ(lines_of(list(p)), c.lines) << c.text;
        EXPECT_EQ(status(p), c.status) << c.text;
    }
    p->reject();
}

TEST_F(SearchPickerTest, EmployeeIdIsSearchedButNotShown) {
    SearchPicker* p = open_users();
    search_now(p, "pke-77");
    EXPECT_EQ(lines_of(list(p)), QStringList({"pk-delta  \u2014  pk.delta@example.com"}));
    p->reject();
}

TEST_F(SearchPickerTest, SizeLimitNote) {
    QLineEdit target;
    SearchPicker* p = open_groups(&target);
    ASSERT_NE(p, nullptr);
    struct Case {
        const char* text;
        int count;
        const char* status;
    } cases[] = {
        {"pkgrp", 100, "100 result(s) (limited to first 100)."},  // exactly 100 groups
        {"grp", 100, "100 result(s) (limited to first 100)."},    // 101 match: the limit stops the search
        {"pkgrp0", 99, "99 result(s)."},
        {"with a desc", 1, "1 result(s)."},
    };
    for (const auto& c : cases) {
        search_now(p, c.text);
        EXPECT_EQ(list(p)->count(), c.count) << c.text;
        EXPECT_EQ(status(p), c.status) << c.text;
    }
    EXPECT_EQ(lines_of(list(p)), QStringList({"pkdesc-grp   \u2014   Picker group with a description"}));
    search_now(p, "pkgrp");
    EXPECT_EQ(list(p)->item(0)->text(), "pkgrp001");
    EXPECT_EQ(list(p)->item(99)->text(), "pkgrp100");
    p->reject();
}

TEST_F(SearchPickerTest, SelectWritesTheNameOnly) {
    SearchPicker* p = open_users();
    search_now(p, "pk-");
    screenshot(p, "search_users_results");
    // Nothing selected: the picker and its connection stay.
    press(p, "btn_select");
    EXPECT_TRUE(p->isVisible());
    EXPECT_NE(p->connection(), nullptr);
    EXPECT_EQ(field.text(), "unchanged");

    list(p)->setCurrentRow(1);
    press(p, "btn_select");
    EXPECT_EQ(field.text(), "pk-Beta");
    EXPECT_FALSE(p->isVisible());
    EXPECT_EQ(p->connection(), nullptr);
    flush_closed_windows();
    EXPECT_EQ(open_picker(), nullptr);

    // A double click selects too.
    p = open_users();
    search_now(p, "pk-");
    double_click(list(p), 0);
    EXPECT_EQ(field.text(), "pk-alpha");
    EXPECT_EQ(p->connection(), nullptr);
}

TEST_F(SearchPickerTest, CancelAndTitleBarLeaveTheFieldAndCloseTheConnection) {
    for (bool title_bar : {false, true}) {
        SearchPicker* p = open_users();
        ASSERT_NE(p, nullptr);
        search_now(p, "pk-");
        list(p)->setCurrentRow(0);
        QTest::keyClicks(entry(p), "x");  // a search still pending when the picker closes never runs
        if (title_bar) p->close();
        else press(p, "btn_cancel");
        EXPECT_EQ(p->connection(), nullptr) << title_bar;
        EXPECT_FALSE(p->isVisible());
        EXPECT_EQ(field.text(), "unchanged");
        QTest::qWait(500);
        flush_closed_windows();
        EXPECT_EQ(open_picker(), nullptr);
    }
}

// While a search waits on a slow server the picker cannot be closed or
// searched again under it: the title bar, Escape and Cancel are refused, text
// from an input method or a drop is dropped, and a second search asked for
// meanwhile runs only after the first. Then the picker shows the results and
// closes as usual (run under AddressSanitizer too).
TEST_F(SearchPickerTest, SearchWaitingOnTheServerKeepsThePickerOpen) {
    std::atomic<bool> held{false}, release{false};
    LoopbackRelay relay(DcEnv::get().host, 389, RelayTls::in_folder(DcEnv::get().tls_dir()),
                        [&](std::string_view chunk, std::string_view) {
                            if (chunk.find("pk-g") != std::string_view::npos && !release) {
                                held = true;
                                for (int i = 0; i < 3000 && !release; ++i)
                                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                            }
                            return RelayAction::Pass;
                        });
    settings.server = relay.address();
    QPointer<SearchPicker> p = open_users();
    ASSERT_FALSE(p.isNull());
    const int opened = p->connection()->search_count();
    p->activateWindow();  // the busy indicator is shown over the active window

    bool tried = false;
    QTimer attempts;
    QObject::connect(&attempts, &QTimer::timeout, [&] {
        // Once the search is held at the relay and the busy indicator is up over the picker.
        QProgressDialog* busy = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == "busy_progress") busy = qobject_cast<QProgressDialog*>(top);
        if (tried || !held || !busy || !busy->isVisible()) return;
        tried = true;
        EXPECT_FALSE(p->close());  // the title bar
        QTest::keyClick(p, Qt::Key_Escape);
        QTest::mouseClick(p->findChild<QPushButton*>("btn_cancel"), Qt::LeftButton);
        EXPECT_FALSE(busy->close());
        QInputMethodEvent commit;
        commit.setCommitString("zz");
        QApplication::sendEvent(entry(p), &commit);
        QMimeData dropped;
        dropped.setText("dropped");
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(entry(p), &drop);
        EXPECT_EQ(entry(p)->text(), "pk-g");
        p->look_up();  // as the typing delay would: waits for the one in hand
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_FALSE(p.isNull());
        EXPECT_TRUE(p->isVisible());
        EXPECT_NE(p->connection(), nullptr);
        release = true;
    });
    attempts.start(0);
    search_now(p, "pk-g");
    attempts.stop();
    ASSERT_TRUE(tried);

    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(p.isNull());
    EXPECT_TRUE(p->isVisible());
    EXPECT_EQ(entry(p)->text(), "pk-g");
    EXPECT_EQ(lines_of(list(p)), QStringList({"pk-gamma"}));
    EXPECT_EQ(status(p), "1 result(s).");
    // The search asked for meanwhile runs after it, on its own.
    EXPECT_TRUE(QTest::qWaitFor([&] { return p->connection()->search_count() == opened + 2; }, 10000));
    EXPECT_EQ(lines_of(list(p)), QStringList({"pk-gamma"}));

    EXPECT_TRUE(p->close());
    flush_closed_windows();
    EXPECT_TRUE(p.isNull());
    EXPECT_EQ(open_picker(), nullptr);
    EXPECT_TRUE(relay.wait_all_closed());
}

TEST_F(SearchPickerTest, BaseDnChangedWhileOpenKeepsThePickersBase) {
    SearchPicker* p = open_users();
    settings.base_dn = STAFF_OU.toStdString();
    search_now(p, "pk-");
    EXPECT_EQ(list(p)->count(), 4);
    EXPECT_EQ(p->search_base(), PICKERS_OU.toStdString());
    p->reject();
}

TEST_F(SearchPickerTest, NoConnectionNoPicker) {
    settings.password.clear();
    pickers.browse_users(&field);
    pickers.browse_groups(&field);
    EXPECT_EQ(open_picker(), nullptr);
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.last().title, "Error");
}

// The panels' Browse... buttons open the group picker into their own field.
TEST_F(BrowseButtonsTest, GroupBrowseButtonsFillTheirFields) {
    struct Case {
        const char* button;
        const char* name;  // the field
    } cases[] = {
        {"btn_browse_group", "txt_group"},
        {"btn_browse_group_lookup", "txt_group_lookup"},
        {"btn_browse_bulk_group", "txt_bulk_target_group"},
    };
    std::vector<QLineEdit*> fields;
    for (const auto& c : cases) fields.push_back(find<QLineEdit>(c.name));
    for (const auto& c : cases) {
        QLineEdit* field = find<QLineEdit>(c.name);
        for (auto* f : fields) f->setText("before");
        click(c.button);
        auto* p = qobject_cast<SearchPicker*>(open_picker());
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(p->windowTitle(), "Search Groups");
        search_now(p, "pkdesc");
        list(p)->setCurrentRow(0);
        press(p, "btn_select");
        for (auto* f : fields) EXPECT_EQ(f->text(), f == field ? "pkdesc-grp" : "before") << c.name;
        flush_closed_windows();
    }
    click("btn_browse_user");
    auto* p = qobject_cast<SearchPicker*>(open_picker());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->windowTitle(), "Search Users");
    search_now(p, "pk-gamma");
    list(p)->setCurrentRow(0);
    press(p, "btn_select");
    EXPECT_EQ(find<QLineEdit>("txt_user")->text(), "pk-gamma");
}
