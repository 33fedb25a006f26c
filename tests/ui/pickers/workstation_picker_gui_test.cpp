// The workstation picker, single and bulk mode, against the test domain controller.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <QAbstractItemModelTester>
#include <QListView>
#include <QTest>

#include "support/fake_ldap_server.h"
#include "support/panel_fixture.h"
#include "support/picker_support.h"
#include "ui/pickers/pickers.h"
#include "ui/pickers/workstation_list_model.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// Single mode writes one name into field, while bulk mode adds names to the lines of box. Both run
// over the same fixture, and open chooses between them.
class WorkstationPickerTest : public PanelTest {
protected:
    QLineEdit field;
    QPlainTextEdit box;
    Pickers pickers{&window, dialogs, connector, policy};

    void SetUp() override {
        PanelTest::SetUp();
        field.setText("unchanged");
    }
    // Gives null when no picker came up, so tests check the result before they use the window.
    QDialog* open(bool bulk) {
        if (bulk) pickers.browse_workstations_into(&box);
        else pickers.browse_workstation(&field);
        return open_picker();
    }
    static QListView* list(QDialog* w) { return w->findChild<QListView*>("lst_workstations"); }
    static QLineEdit* filter(QDialog* w) { return w->findChild<QLineEdit*>("txt_filter"); }
};

// Cuts each line at the separator, a dash with three spaces on either side: "PKWS-A   —   Windows
// 11 Pro" gives "PKWS-A". A line without the separator comes back whole.
QStringList names_of(const QStringList& lines) {
    QStringList names;
    for (const auto& l : lines) names << l.section(QString::fromUtf8("   \u2014   "), 0, 0);
    return names;
}

}  // namespace

TEST_F(WorkstationPickerTest, ListsWorkstationsOnlyInNameOrder) {
    QDialog* w = open(false);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), "Select Workstation");
    EXPECT_EQ(w->size(), QSize(420, 420));
    // The hint about selecting several lines belongs to bulk mode, so the label must not exist
    // here.
    EXPECT_EQ(w->findChild<QLabel*>("lbl_hint"), nullptr);
    EXPECT_EQ(list(w)->selectionMode(), QAbstractItemView::SingleSelection);
    const QStringList lines = lines_of(list(w));
    EXPECT_TRUE(lines.contains(QString::fromUtf8("PKWS-A   \u2014   Windows 11 Pro")));
    EXPECT_TRUE(lines.contains(QString::fromUtf8("PKWS-C   \u2014   Unknown OS")));
    EXPECT_TRUE(lines.contains(QString::fromUtf8("PC50   \u2014   Windows 11 Enterprise")));
    const QStringList names = names_of(lines);
    for (const char* excluded : {"PKSRV-1", "SRV01", "DC1"})  // servers; the DC reports "Samba" as its OS
        EXPECT_FALSE(names.contains(excluded)) << excluded;
    // Sorts a copy without regard to case and compares. The stable sort leaves names that differ
    // only in case as the picker showed them, so such a tie cannot fail the check.
    QStringList sorted = names;
    std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.toLower() < b.toLower(); });
    EXPECT_EQ(names, sorted);
    screenshot(w, "workstations_single");

    // The filter looks at the whole line, so "pro" finds PKWS-A through "Windows 11 Pro". It is
    // not trimmed: " pkws" needs a space before the name, and as names begin their lines, the
    // three PKWS machines drop out.
    struct Case {
        const char* text;
        QStringList must;
        QStringList must_not;
    } cases[] = {
        {"pro", {"PKWS-A", "PC99", "PC02"}, {"PKWS-b", "PKWS-C", "PC01"}},
        {" pkws", {}, {"PKWS-A", "PKWS-b", "PKWS-C"}},
        {"pkws-", {"PKWS-A", "PKWS-b", "PKWS-C"}, {"PC01"}},
    };
    for (const auto& c : cases) {
        filter(w)->setText(c.text);
        const QStringList shown = lines_of(list(w));
        // Checks every line shown, which also covers computers that the table does not name.
        for (const auto& line : shown)
            EXPECT_TRUE(line.toLower().contains(QString(c.text).toLower())) << line.toStdString();
        for (const auto& n : c.must) EXPECT_TRUE(names_of(shown).contains(n)) << c.text << " " << n.toStdString();
        for (const auto& n : c.must_not) EXPECT_FALSE(names_of(shown).contains(n)) << c.text << " " << n.toStdString();
    }
    // Clearing the filter must bring back the same lines in the same order as at the start.
    filter(w)->clear();
    EXPECT_EQ(lines_of(list(w)), lines);

    // Select with nothing selected does nothing; a selection writes only the name.
    press(w, "btn_select");
    EXPECT_TRUE(w->isVisible());
    filter(w)->setText("pkws-a");
    // The row counts within the filtered list, so the filter above makes row 0 the wanted
    // computer.
    set_current_row(list(w), 0);
    press(w, "btn_select");
    EXPECT_EQ(field.text(), "PKWS-A");
    EXPECT_FALSE(w->isVisible());
}

TEST_F(WorkstationPickerTest, CancelLeavesTheField) {
    QDialog* w = open(false);
    // A line is selected before Cancel, to show that selecting alone writes nothing.
    set_current_row(list(w), 0);
    press(w, "btn_cancel");
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(field.text(), "unchanged");
}

// Names already in the box are skipped and new ones go below its text in list order. In the third
// case "PKWS-A$" and " PKWS-C " count as listed in spite of the dollar sign and the spaces, so
// only PKWS-b is added. The operator's text is kept as typed, and its closing line break therefore
// leaves an empty line before PKWS-b.
TEST_F(WorkstationPickerTest, BulkAddSkipsListedNames) {
    struct Case {
        const char* box;
        const char* after;
        const char* title;
    } cases[] = {
        {"", "PKWS-A\nPKWS-b\nPKWS-C", "Select Workstation(s)  (3 added)"},
        {"PKWS-b", "PKWS-b\nPKWS-A\nPKWS-C", "Select Workstation(s)  (2 added)"},
        {"PKWS-A$\n PKWS-C \n", "PKWS-A$\n PKWS-C \n\nPKWS-b", "Select Workstation(s)  (1 added)"},
    };
    for (const auto& c : cases) {
        box.setPlainText(c.box);
        QDialog* w = open(true);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->windowTitle(), "Select Workstation(s)");
        EXPECT_EQ(w->size(), QSize(420, 460));
        EXPECT_EQ(w->findChild<QLabel*>("lbl_hint")->text(), "Ctrl/Shift-click to select multiple, then Add to List.");
        press(w, "btn_add_to_list");  // nothing selected: nothing happens
        EXPECT_EQ(box.toPlainText(), c.box);
        filter(w)->setText("PKWS-");
        select_lines(list(w), {"PKWS-"});
        // The titles in the table hold only if exactly these three lines are selected.
        ASSERT_EQ(selected_count(list(w)), 3);
        if (QString(c.box).isEmpty()) screenshot(w, "workstations_bulk");
        press(w, "btn_add_to_list");
        EXPECT_EQ(box.toPlainText(), c.after) << c.box;
        // The title counts the names really added, not those selected: three are selected in each
        // case, but 3, 2 and 1 are new.
        EXPECT_EQ(w->windowTitle(), c.title);
        // Again with the same selection: nothing more, the title stays.
        press(w, "btn_add_to_list");
        // After the first press all three names are in the box, so a second press finds nothing
        // new.
        EXPECT_EQ(box.toPlainText(), c.after);
        EXPECT_EQ(w->windowTitle(), c.title);
        // Adding neither closes the picker nor clears the selection.
        EXPECT_EQ(selected_count(list(w)), 3);
        press(w, "btn_done");
        EXPECT_FALSE(w->isVisible());
        flush_closed_windows();
    }
}

TEST_F(WorkstationPickerTest, BulkDoubleClickAdds) {
    // The text has no line break at its end, so adding must put one in before the new name.
    box.setPlainText("PC01");
    QDialog* w = open(true);
    filter(w)->setText("PKWS-C");
    // In bulk mode a double click adds the line and leaves the picker open, unlike in the pickers
    // that fill a single field.
    double_click(list(w), 0);
    EXPECT_EQ(box.toPlainText(), "PC01\nPKWS-C");
    EXPECT_EQ(w->windowTitle(), "Select Workstation(s)  (1 added)");
    press(w, "btn_cancel");
    EXPECT_EQ(box.toPlainText(), "PC01\nPKWS-C");  // what was added stays
}

// Without a server the connection fails before a picker is made, and the operator sees one error
// box.
TEST_F(WorkstationPickerTest, NoConnectionNoPicker) {
    settings.server.clear();
    pickers.browse_workstations_into(&box);
    EXPECT_EQ(open_picker(), nullptr);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().title, "Error");
}

namespace {

// A directory that hands the picker's search its pages, then does what the
// case asks after the last: ends the search, answers no more, or refuses.
enum class AfterPages { End, Silence, Refuse };

// The server keeps no state between requests: the page to send is worked out from the cookie in
// each one. The lambda holds its own copies of pages and after, since it runs after this function
// has returned.
FakeLdapServer paged_server(std::vector<std::vector<std::pair<std::string, std::string>>> pages, AfterPages after) {
    return FakeLdapServer([pages, after](const LdapRequest& request) {
        using namespace ldap_answers;
        // Only the picker's search asks for operatingSystem; other requests get an empty
        // successful end, so they neither use up a page nor trigger the closing behaviour.
        if (!request.mentions("operatingSystem"))
            return std::vector<std::string>{success(request.message_id, SEARCH_DONE)};
        // The cookie names the page asked for ("page1", …); none: the first.
        size_t page = 0;
        // The bound includes pages.size(), the number asked for once all pages are sent. With two
        // pages the requests give 0, 1 and then 2, which is past the last. The last match wins, so
        // "page10", which also contains "page1", still ends up as 10.
        for (size_t i = 1; i <= pages.size(); ++i)
            if (request.mentions("page" + std::to_string(i))) page = i;
        std::vector<std::string> replies;
        // With an empty list of pages this already holds for the first request, so the search gets
        // its closing answer at once.
        if (page == pages.size()) {
            if (after == AfterPages::Refuse) {
                BerElement* ber = ber_alloc_t(LBER_USE_DER);
                // Builds the end of the search by hand: the message id, then the result with its
                // code, an empty matched DN and the error text. Code 51 is LDAP's "busy", which
                // the picker's message repeats.
                ber_printf(ber, "{it{ess}}", request.message_id, SEARCH_DONE, 51, "", "too busy");
                replies.push_back(flatten(ber));
            } else if (after == AfterPages::End) {
                replies.push_back(success(request.message_id, SEARCH_DONE));
            }
            return replies;  // silence: the search waits for ever
        }
        // Account names of computers end in a dollar sign in the directory. The tests expect the
        // picker to show them without it.
        for (const auto& [name, os] : pages[page])
            replies.push_back(entry(request.message_id, "CN=" + name + ",DC=example,DC=com",
                                    {{"sAMAccountName", {name + "$"}}, {"operatingSystem", {os}}}));
        // Even the last page carries a cookie, so the client has to ask once more and meets the
        // behaviour chosen by after.
        replies.push_back(done_with_cookie(request.message_id, "page" + std::to_string(page + 1)));
        return replies;
    });
}

// Runs the window's events until `done` holds (a bound, not a measure: a
// fault shows as the case failing, not as a slow run).
bool wait_until(const std::function<bool()>& done) {
    // Each qWait handles events for 10 ms, which lets arriving pages reach the window. The loop
    // gives up after 2000 rounds, about 20 seconds.
    for (int i = 0; i < 2000 && !done(); ++i) QTest::qWait(10);
    // Asks again, so a condition that came true in the last round still counts.
    return done();
}

QString count_of(QDialog* w) { return w->findChild<QLabel*>("lbl_count")->text(); }

}  // namespace

// Each pass opens the picker on a search that never ends, looks at it half loaded and closes it in
// another way. Each way must end the search and drop its connection.
TEST_F(WorkstationPickerTest, ShowsThePagesAsTheyComeAndStopsWhenClosed) {
    enum class Close { Cancel, TitleBar, Deleted };
    for (Close way : {Close::Cancel, Close::TitleBar, Close::Deleted}) {
        // A new server for each pass, so its count of ended connections starts from zero.
        FakeLdapServer server = paged_server(
            {{{"ZZ-1", "Windows 11 Pro"}, {"aa-2", "Linux"}, {"MM-3", "Windows 10"}}, {{"BB-4", "Windows 11 Pro"}}},
            AfterPages::Silence);
        settings.server = server.address();
        settings.options.allow_unencrypted = true;         // the responder speaks plain LDAP only
        settings.options.operation_timeout_seconds = 600;  // the close, not a timeout, must end the wait
        QDialog* w = open(true);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(dialogs.boxes.empty());
        // Both pages arrived; the search waits for the third, which never comes.
        ASSERT_TRUE(wait_until([&] { return lines_of(list(w)).size() == 4; }));
        // Lines are merged in name order without regard to case, not added page by page: BB-4
        // comes with the second page but goes between aa-2 and MM-3.
        EXPECT_EQ(names_of(lines_of(list(w))), QStringList({"aa-2", "BB-4", "MM-3", "ZZ-1"}));
        // The ellipsis means that the search is still running.
        EXPECT_EQ(count_of(w), QString::fromUtf8("4 loaded\u2026"));
        filter(w)->setText("windows 1");
        // The filter works while the list is loading. "windows 1" fits both Windows 10 and Windows
        // 11, so only the Linux machine aa-2 is hidden.
        EXPECT_EQ(names_of(lines_of(list(w))), QStringList({"BB-4", "MM-3", "ZZ-1"}));
        EXPECT_EQ(server.connections_ended(), 0);
        screenshot(w, "workstations_loading");

        // The third way deletes the window without closing it, so its destruction alone must stop
        // the search. After that w must not be used again.
        if (way == Close::Cancel) press(w, "btn_cancel");
        else if (way == Close::TitleBar) w->close();
        else delete w;
        flush_closed_windows();
        EXPECT_EQ(open_picker(), nullptr);
        // The search's connection is gone: the directory stops serving it.
        EXPECT_TRUE(wait_until([&] { return server.connections_ended() == 1; })) << static_cast<int>(way);
        // Closing the picker during a search is no error and must not bring up a box.
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

// Both cases deliver the same two pages and differ in how the search ends. A refusal after some
// pages keeps the lines already loaded, but the label and an error box say that more may be
// missing.
TEST_F(WorkstationPickerTest, TheCountEndsWithTheTotalOrSaysTheListIsIncomplete) {
    struct Case {
        AfterPages after;
        const char* count;
        const char* box;
    } cases[] = {
        {AfterPages::End, "3 workstations", nullptr},
        {AfterPages::Refuse, "3 loaded; the list is incomplete.", "The search was refused: busy (51): too busy"},
    };
    for (const auto& c : cases) {
        dialogs.boxes.clear();
        FakeLdapServer server =
            paged_server({{{"PC-2", "Windows 11 Pro"}}, {{"pc-1", "Windows 11 Pro"}, {"PC-3", "Linux"}}}, c.after);
        settings.server = server.address();
        settings.options.allow_unencrypted = true;
        QDialog* w = open(false);
        ASSERT_NE(w, nullptr);
        // The label loses its ellipsis when the search is over, whether it succeeded or not.
        ASSERT_TRUE(wait_until([&] { return !count_of(w).endsWith(QString::fromUtf8("\u2026")); }));
        EXPECT_EQ(count_of(w), c.count);
        EXPECT_EQ(names_of(lines_of(list(w))), QStringList({"pc-1", "PC-2", "PC-3"}));
        // A null box in the table means that no message is expected.
        if (c.box) {
            ASSERT_EQ(dialogs.boxes.size(), 1u);
            EXPECT_EQ(dialogs.last().title, "Error");
            EXPECT_EQ(dialogs.last().text, c.box);
            screenshot(w, "workstations_incomplete");
        } else {
            EXPECT_TRUE(dialogs.boxes.empty());
            screenshot(w, "workstations_complete");
        }
        press(w, "btn_cancel");
        flush_closed_windows();
    }
}

// With no pages the first answer is already the end or the refusal. Both give the same message and
// no picker.
TEST_F(WorkstationPickerTest, NothingFoundOrRefusedAtOnceShowsNoPicker) {
    struct Case {
        AfterPages after;
        const char* title;
        const char* text;
    } cases[] = {
        {AfterPages::End, "No Results", "No end-user workstations were found."},
        {AfterPages::Refuse, "No Results",
         "No end-user workstations were found."},  // as before: a refusal lists nothing
    };
    for (const auto& c : cases) {
        dialogs.boxes.clear();
        FakeLdapServer server = paged_server({}, c.after);
        settings.server = server.address();
        settings.options.allow_unencrypted = true;
        pickers.browse_workstation(&field);
        EXPECT_EQ(open_picker(), nullptr);
        // Checked straight after the call, without waiting: browse_workstation must have the first
        // answer before it returns, or it could not decide whether to open a picker.
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.last().title, c.title);
        EXPECT_EQ(dialogs.last().text, c.text);
        flush_closed_windows();
    }
}

// The model tells its view of every line a page adds, so a selection made
// while the list fills stays with its lines (checked by Qt's own model tester).
TEST(WorkstationListModel, PagesKeepTheSelectionWithItsLines) {
    WorkstationListModel model(nullptr);
    // In this mode the tester aborts the run as soon as the model breaks Qt's rules, for example
    // by adding rows without announcing them. It is declared after the model and so destroyed
    // before it.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QListView view;
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view.setModel(&model);
    // The lines are sorted as they are added, so C-3 takes row 0 and M-5 row 1.
    model.append({{"M-5", "Linux"}, {"C-3", "Windows 11 Pro"}});
    view.selectionModel()->select(model.index(1, 0), QItemSelectionModel::Select);  // M-5
    // A-1, B-2 and D-4 go in above M-5, which moves from row 1 to row 4. The selection has to move
    // along; if it stayed at row 1, it would now mean B-2.
    model.append({{"A-1", "Linux"}, {"Z-9", "Linux"}, {"D-4", "Windows 11 Pro"}, {"B-2", "Linux"}});
    model.append({{"N-6", "Linux"}});
    QStringList names;
    for (const auto& line : lines_of(&view)) names << line.section(QString::fromUtf8("   \u2014   "), 0, 0);
    EXPECT_EQ(names, QStringList({"A-1", "B-2", "C-3", "D-4", "M-5", "N-6", "Z-9"}));
    std::vector<int> rows;
    for (const QModelIndex& index : view.selectionModel()->selectedIndexes()) rows.push_back(index.row());
    // Turns the selected rows back into names, which shows that the selection still means M-5 and
    // has not spread to the new lines.
    EXPECT_EQ(model.names_of(rows), QStringList({"M-5"}));
    // Counts the lines of all three calls: 2 + 4 + 1.
    EXPECT_EQ(model.loaded(), 7u);

    // With a filter the new lines that pass it join those shown, in their places.
    model.set_filter("linux");
    model.append({{"E-5", "Linux"}, {"F-6", "Windows 11 Pro"}});
    names.clear();
    for (const auto& line : lines_of(&view)) names << line.section(QString::fromUtf8("   \u2014   "), 0, 0);
    // E-5 goes between B-2 and M-5. F-6 runs Windows, so it stays hidden like C-3 and D-4, which
    // the filter had already removed from view.
    EXPECT_EQ(names, QStringList({"A-1", "B-2", "E-5", "M-5", "N-6", "Z-9"}));
}
