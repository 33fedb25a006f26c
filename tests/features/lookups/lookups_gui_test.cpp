// The user, computer and group lookups end to end against the test domain controller.
#include <QAccessible>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <unistd.h>

#include <mutex>

#include "directory/dn.h"
#include "directory/lookup_records.h"
#include "features/lookups/lookup_support.h"
#include "support/dc_connect.h"
#include "support/loopback_relay.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// Runs the user, computer and group lookups in the real window, from the typed query to the
// result. A query ends in message boxes, in a picker when several entries match, or in a result
// dialog together with an action-log row. The picker is modal and holds up the click that opened
// it, so a test has to arrange its answer before starting the lookup; the result dialog is still
// open when the click returns and is examined then. Some tests send the traffic through a relay to
// watch or cut it. Tests that add directory entries delete them at their end.
const QString DASH = "\u2014";
// Compared with QColor::name(), which gives "#rrggbb" in lower case, so these have to be written
// in lower case too.
const QString RED = "#b91c1c";
const QString GREEN = "#15803d";
// Anchored at both ends, so "N/A" or a time with seconds does not pass.
const QRegularExpression UTC_TIME("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d UTC$");

class LookupTest : public HookedGuiTest {
protected:
    // Only visible dialogs count, since a closed one may still be a child of the window. Returns
    // nullptr when none is open. Tests that run several lookups close each dialog before the next,
    // so that this cannot pick up an earlier result.
    QDialog* result_dialog(const char* name) {
        QDialog* found = nullptr;
        for (auto* d : window->findChildren<QDialog*>(name))
            if (d->isVisible()) found = d;
        return found;
    }

    // Answers the picker opened by the next lookup: the line that starts with
    // `line_start` (Select), or Cancel when it is empty. Records what it showed.
    struct PickerSeen {
        QString title, heading;
        std::vector<QString> lines;
        QString more;  // the "more matched" line, empty when there is none
        bool modal = false;
        // -1 means not measured, because no relay was passed; 0 means that every relayed
        // connection had ended.
        int open_connections = -1;
    };
    // Call this before the lookup starts. The action runs later, in the picker's own event loop,
    // and keeps a reference to `seen` and the bare `proxy` pointer, so both must live until the
    // lookup returns. If no picker opens, `seen` keeps its defaults and the caller's checks on it
    // fail.
    void answer_picker(const QString& line_start, PickerSeen& seen, LoopbackRelay* proxy = nullptr) {
        when_next_shown("picker_dialog", [&seen, line_start, proxy](QWidget* shown) {
            auto* picker = qobject_cast<QDialog*>(shown);
            // A failed ASSERT in here leaves only this lambda, not the test that called
            // answer_picker().
            ASSERT_NE(picker, nullptr);
            ASSERT_EQ(QApplication::activeModalWidget(), picker);
            seen.title = picker->windowTitle();
            seen.heading = picker->findChild<QLabel*>("lbl_matches")->text();
            seen.modal = picker->isModal();
            // The wait takes place while the picker is still unanswered, so a 0 shows that the
            // search connection does not stay open while the user chooses.
            if (proxy) seen.open_connections = proxy->wait_all_closed() ? 0 : proxy->open_connections();
            auto* list = picker->findChild<QListWidget*>("lst_matches");
            seen.lines = list_lines(list);
            if (auto* more = picker->findChild<QLabel*>("lbl_more_matches")) seen.more = more->text();
            // Handled before the loop, because every line starts with an empty string and the loop
            // would select one.
            if (line_start.isEmpty()) {
                picker->findChild<QPushButton*>("btn_cancel")->click();
                return;
            }
            // When several lines start with `line_start` the last of them ends up selected, so
            // callers that need a certain entry pass a start only it has.
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->text().startsWith(line_start)) list->setCurrentRow(i);
            picker->findChild<QPushButton*>("btn_select")->click();
        });
    }

    // A relay to the test DC's plain LDAP port, typed into the DC field.
    std::unique_ptr<LoopbackRelay> relay(const std::string& cut_marker = {}) {
        // It ends the StartTLS session itself, so that its fault sees the requests.
        auto proxy =
            std::make_unique<LoopbackRelay>(DcEnv::get().host, 389, RelayTls::in_folder(DcEnv::get().tls_dir()),
                                            cut_marker.empty() ? RelayFault{} : cut_when_sent(cut_marker));
        // The field holds only the address, so the caller has to keep the returned relay alive for
        // as long as the program may connect.
        find<QLineEdit>("txt_server")->setText(QString::fromStdString(proxy->address()));
        return proxy;
    }
};

}  // namespace

TEST_F(LookupTest, EmptyQueriesWarnWithoutConnecting) {
    struct Case {
        QLineEdit* entry;
        std::function<void()> run;
        const char* text;
    } cases[] = {
        {find<QLineEdit>("txt_lookup_user"), [this] { click("btn_lookup_user"); },
         "Enter a username, email, name, or employee ID to search."},
        {find<QLineEdit>("txt_lookup_computer"), [this] { click("btn_lookup_computer"); },
         "Enter a computer name to search."},
        {find<QLineEdit>("txt_group_lookup"), [this] { click("btn_view_members"); }, "Enter a group name to search."},
    };
    find<QLineEdit>("txt_password")->clear();  // a connection attempt would show its own box
    for (const auto& c : cases) {
        boxes.boxes.clear();
        // Spaces instead of an empty field: the query counts as empty once trimmed.
        c.entry->setText("   ");
        c.run();
        ASSERT_EQ(boxes.boxes.size(), 1u) << c.text;
        EXPECT_EQ(boxes.last().kind, "warning");
        EXPECT_EQ(boxes.last().title, "Warning");
        EXPECT_EQ(boxes.last().text, c.text);
    }
    EXPECT_TRUE(rows().empty());
}

TEST_F(LookupTest, UserFoundByEachKindOfMatch) {
    struct Case {
        const char* query;
        const char* account;  // nullptr: nothing matches
    } cases[] = {
        {"quokka", "lkmail"},          // part of the e-mail address only
        {"X-50417", "lkemp"},          // exact employee ID
        {"50417", nullptr},            // part of an employee ID does not match
        {"Zebrafish", "lkdisp"},       // part of the display name only
        {"  jdoe ", "jdoe"},           // exact account name, trimmed
        {"a*b", "astarb"},             // "*" is literal: aXb is not found
        {"a(b)c", "a(b)c"},            // parentheses are literal
        {"back\\slash", "backslash"},  // so is a backslash
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        boxes.boxes.clear();
        // Rows add up over the cases, so each case compares with the count from just before it:
        // one more for a found user, the same for no match.
        const size_t rows_before = rows().size();
        find<QLineEdit>("txt_lookup_user")->setText(c.query);
        // Pressing Return in the field must start the lookup as the button does; other tests use
        // the button.
        QTest::keyClick(find<QLineEdit>("txt_lookup_user"), Qt::Key_Return);
        if (!c.account) {
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.last().kind, "error");
            EXPECT_EQ(boxes.last().title, "Error");
            EXPECT_EQ(boxes.last().text, QString("No users found matching '%1'.").arg(QString(c.query).trimmed()));
            EXPECT_EQ(rows().size(), rows_before);
            continue;
        }
        EXPECT_TRUE(boxes.boxes.empty());
        QDialog* dialog = result_dialog("user_lookup_dialog");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QString("User Lookup \u2014 ") + c.account);
        ASSERT_EQ(rows().size(), rows_before + 1);
        EXPECT_EQ(row_tail(rows().back()), std::string("User Lookup,") + c.account + ",SUCCESS");
        // A dialog left open would be found again by result_dialog() in the next case.
        dialog->close();
    }
}

TEST_F(LookupTest, UserDialogContents) {
    window->show();
    find<QLineEdit>("txt_lookup_user")->setText("jdoe");
    click("btn_lookup_user");
    QDialog* dialog = result_dialog("user_lookup_dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->size(), QSize(460, 580));
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(dialog->parentWidget(), window.get());
    EXPECT_EQ(dialog->findChild<QLabel*>("lbl_header")->text(), "John Doe");
    EXPECT_EQ(dialog->findChild<QLabel*>("lbl_header")->font().pointSize(), 13);
    EXPECT_TRUE(dialog->findChild<QLabel*>("lbl_header")->font().bold());
    EXPECT_EQ(dialog->findChild<QLabel*>("lbl_account")->text(), "sAMAccountName: jdoe");

    const auto details = detail_rows(dialog);
    // Asserted because the checks below index rows 0 to 10 directly.
    ASSERT_EQ(details.size(), 11u);
    const char* labels[] = {"Status:", "Lockout:",     "Email:",        "Title:",      "Department:", "Manager:",
                            "OU:",     "Description:", "Password set:", "Last logon:", "Created:"};
    for (size_t i = 0; i < 11; ++i) EXPECT_EQ(details[i].label, labels[i]);
    EXPECT_EQ(details[0].value, "Enabled");
    EXPECT_EQ(details[0].color, GREEN);
    EXPECT_EQ(details[1].value, "Not locked");
    EXPECT_EQ(details[1].color, GREEN);
    EXPECT_EQ(details[2].value, "john.doe@example.com");
    EXPECT_EQ(details[3].value, "Account Manager");
    EXPECT_EQ(details[4].value, "Sales");
    // The manager attribute holds a DN, in which the comma of this name is escaped. The row shows
    // the plain name without the escape and without the rest of the DN.
    EXPECT_EQ(details[5].value, "Roe, Jane");
    // The OU is the account's DN without its first part: "CN=John Doe,OU=Staff,DC=example,DC=com"
    // leaves "OU=Staff,DC=example,DC=com".
    EXPECT_EQ(details[6].value, "OU=Staff,DC=example,DC=com");
    EXPECT_EQ(details[7].value, "Key account manager");
    EXPECT_TRUE(UTC_TIME.match(details[8].value).hasMatch()) << details[8].value.toStdString();
    EXPECT_EQ(details[9].value, "N/A");  // never logged on
    EXPECT_TRUE(UTC_TIME.match(details[10].value).hasMatch()) << details[10].value.toStdString();
    // The default colour comes from the palette and has no fixed value to compare with, so two
    // plain rows are compared with each other and then with the green of the status row.
    EXPECT_EQ(details[2].color, details[3].color);  // default colour for the plain rows
    EXPECT_NE(details[2].color, GREEN);

    EXPECT_EQ(dialog->findChild<QLabel*>("lbl_groups")->text(), "Group memberships (1):");
    EXPECT_EQ(list_lines(dialog->findChild<QListWidget*>("lst_groups")), std::vector<QString>{"Sales Team"});

    // The copy buttons put the account name and the DN on the clipboard.
    dialog->findChild<QPushButton*>("btn_copy_username")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "jdoe");
    dialog->findChild<QPushButton*>("btn_copy_dn")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "CN=John Doe,OU=Staff,DC=example,DC=com");
    EXPECT_TRUE(boxes.boxes.empty());

    // The long OU value wraps instead of widening the dialog.
    QApplication::processEvents();
    // Pending events were processed first, so a layout change that widens the dialog would have
    // happened by now.
    EXPECT_EQ(dialog->width(), 460);
    dialog->findChild<QPushButton*>("btn_close")->click();
    QApplication::processEvents();
    EXPECT_EQ(result_dialog("user_lookup_dialog"), nullptr);
}

TEST_F(LookupTest, UserDialogStatesAndGroupOrder) {
    struct Case {
        const char* query;
        const char* header;
        const char* status;
        const char* lockout;
        const char* password_set;  // nullptr: a UTC time
        std::vector<QString> groups;
    } cases[] = {
        // No display name, no groups, disabled, pwdLastSet 0.
        {"lknodisp", "lknodisp", "Disabled", "Not locked", "N/A", {}},
        // Locked out through bad binds.
        {"lklock1", "Locked One", "Enabled", "LOCKED", nullptr, {}},
        // Groups in character-code order: upper case before lower case.
        {"lkdisp", "Wilhelmina Zebrafish", "Enabled", "Not locked", nullptr, {"Beta-LK", "Zeta-LK", "alpha-LK"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        find<QLineEdit>("txt_lookup_user")->setText(c.query);
        click("btn_lookup_user");
        QDialog* dialog = result_dialog("user_lookup_dialog");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->findChild<QLabel*>("lbl_header")->text(), c.header);
        const auto details = detail_rows(dialog);
        ASSERT_EQ(details.size(), 11u);
        EXPECT_EQ(details[0].value, c.status);
        EXPECT_EQ(details[0].color, QString(c.status) == "Disabled" ? RED : GREEN);
        EXPECT_EQ(details[1].value, c.lockout);
        EXPECT_EQ(details[1].color, QString(c.lockout) == "LOCKED" ? RED : GREEN);
        // The time of a password change differs between domain controllers, so only its form is
        // checked. A stored pwdLastSet of 0 is no time and shows as "N/A".
        if (c.password_set) EXPECT_EQ(details[8].value, c.password_set);
        else EXPECT_TRUE(UTC_TIME.match(details[8].value).hasMatch());
        // The indexes follow the row order checked in UserDialogContents: 2 to 5 are Email, Title,
        // Department and Manager, and 7 is Description. Row 6 is left out because the OU comes
        // from the DN, which an entry has even when its optional attributes are absent.
        if (QString(c.query) == "lknodisp") {
            // Absent text shows the dash; absent times show N/A.
            for (int i : {2, 3, 4, 5, 7}) EXPECT_EQ(details[static_cast<size_t>(i)].value, DASH) << i;
            EXPECT_EQ(details[9].value, "N/A");
        }
        EXPECT_EQ(dialog->findChild<QLabel*>("lbl_groups")->text(),
                  QString("Group memberships (%1):").arg(c.groups.size()));
        // The order counts here. "B" is 66, "Z" is 90 and "a" is 97, which gives Beta-LK, Zeta-LK,
        // alpha-LK; an order that ignores case would start with alpha-LK.
        EXPECT_EQ(list_lines(dialog->findChild<QListWidget*>("lst_groups")), c.groups);
        dialog->close();
    }
}

TEST_F(LookupTest, SeveralUsersChosenInThePicker) {
    auto proxy = relay();
    PickerSeen seen;
    answer_picker("lkpick2", seen, proxy.get());
    // The log row is already written when the dialog appears.
    std::vector<std::string> rows_at_dialog;
    // The watcher acts inside the show event itself, before the click returns, so a row written
    // after the dialog was shown would be missing from the copy. It is declared after
    // `rows_at_dialog`, which its action refers to, and is therefore destroyed first.
    ShowWatcher watcher("user_lookup_dialog", [&](QWidget*) { rows_at_dialog = rows(); });

    find<QLineEdit>("txt_lookup_user")->setText("lkpick");
    click("btn_lookup_user");

    EXPECT_EQ(seen.title, "Multiple Users Found");
    EXPECT_EQ(seen.heading, "2 matches \u2014 select one:");
    EXPECT_TRUE(seen.modal);
    EXPECT_EQ(seen.open_connections, 0);  // the search connection was closed before the picker opened
    // The picker's order is not part of this check, so the lines are sorted before they are
    // compared.
    std::vector<QString> sorted = seen.lines;
    std::sort(sorted.begin(), sorted.end());
    // lkpick2 has no display name: its line keeps the separator with nothing behind it, while the
    // dialog's header below falls back to the account name.
    EXPECT_EQ(sorted, (std::vector<QString>{"lkpick1  \u2014  Pick First", "lkpick2  \u2014  "}));

    QDialog* dialog = result_dialog("user_lookup_dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "User Lookup \u2014 lkpick2");
    EXPECT_EQ(dialog->findChild<QLabel*>("lbl_header")->text(), "lkpick2");
    ASSERT_EQ(rows_at_dialog.size(), 1u);
    EXPECT_EQ(row_tail(rows_at_dialog[0]), "User Lookup,lkpick2,SUCCESS");
    // Still the one row that was there when the dialog appeared: neither the search nor the choice
    // in the picker adds another.
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(LookupTest, CancelledPickersLogNothing) {
    struct Case {
        QLineEdit* entry;
        std::function<void()> run;
        const char* query;
        const char* title;
        size_t lines;
    } cases[] = {
        {find<QLineEdit>("txt_lookup_user"), [this] { click("btn_lookup_user"); }, "lkpick", "Multiple Users Found", 2},
        {find<QLineEdit>("txt_lookup_computer"), [this] { click("btn_lookup_computer"); }, "LKWS",
         "Multiple Computers Found", 2},
        {find<QLineEdit>("txt_group_lookup"), [this] { click("btn_view_members"); }, "-LK", "Multiple Groups Found", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        PickerSeen seen;
        answer_picker("", seen);
        c.entry->setText(c.query);
        c.run();
        EXPECT_EQ(seen.title, c.title);
        EXPECT_EQ(seen.lines.size(), c.lines);
        EXPECT_TRUE(boxes.boxes.empty());
        // The pattern is not anchored, so "lookup_dialog" covers both the user and the computer
        // dialog. Hidden dialogs would be found as well, so this asks for more than
        // result_dialog() returning nullptr: no result dialog exists at all.
        EXPECT_TRUE(window->findChildren<QDialog*>(QRegularExpression("lookup_dialog|members_dialog")).isEmpty());
    }
    EXPECT_TRUE(rows().empty());
}

TEST_F(LookupTest, MatchesBeyondTheBoundAreNotHeldAndThePickerSaysSo) {
    // The bound is set through a free function and outlasts the fixture, so the destructor puts
    // 1000 back on every way out, a failed ASSERT included. Otherwise later tests in the same
    // process would run with a bound of 1.
    struct LimitGuard {
        ~LimitGuard() { set_lookup_match_limit(1000); }
    } guard;
    struct Case {
        QLineEdit* entry;
        std::function<void()> run;
        const char* query;
        int limit;
        size_t lines;  // what the picker lists
        QString more;
    } cases[] = {
        {find<QLineEdit>("txt_lookup_user"), [this] { click("btn_lookup_user"); }, "lkpick", 1, 1,
         "More than 1 matches: type more of the name to narrow them."},
        {find<QLineEdit>("txt_lookup_computer"), [this] { click("btn_lookup_computer"); }, "LKWS", 1, 1,
         "More than 1 matches: type more of the name to narrow them."},
        {find<QLineEdit>("txt_group_lookup"), [this] { click("btn_view_members"); }, "-LK", 2, 2,
         "More than 2 matches: type more of the name to narrow them."},
        // Exactly as many as the bound: nothing more to say.
        {find<QLineEdit>("txt_group_lookup"), [this] { click("btn_view_members"); }, "-LK", 3, 3, ""},
        {find<QLineEdit>("txt_lookup_user"), [this] { click("btn_lookup_user"); }, "lkpick", 1000, 2, ""},
    };
    // Three groups match "-LK". With a bound of 2 the picker lists two and says there are more;
    // with a bound of 3 it lists all three and says nothing. The lookup therefore has to tell a
    // full list from a cut one, and the number of listed lines alone does not show that.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " bound " + std::to_string(c.limit));
        set_lookup_match_limit(c.limit);
        PickerSeen seen;
        answer_picker("", seen);
        c.entry->setText(c.query);
        c.run();
        EXPECT_EQ(seen.lines.size(), c.lines);
        EXPECT_EQ(seen.more, c.more);
        EXPECT_TRUE(boxes.boxes.empty());
    }

    // A match taken from a cut list opens as any other.
    set_lookup_match_limit(1);
    PickerSeen seen;
    // Both accounts start with "lkpick" and the bound lets one through, so this accepts whichever
    // was listed; the title is checked only up to that prefix for the same reason. The picker
    // opens even for one line, since that line was not the only match.
    answer_picker("lkpick", seen);
    find<QLineEdit>("txt_lookup_user")->setText("lkpick");
    click("btn_lookup_user");
    EXPECT_FALSE(seen.more.isEmpty());
    QDialog* dialog = result_dialog("user_lookup_dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->windowTitle().startsWith("User Lookup \u2014 lkpick"));
    // One row in total: the cancelled pickers of the loop above wrote none.
    ASSERT_EQ(rows().size(), 1u);
}

TEST_F(LookupTest, GroupMatchesAreSearchedWithoutMembersAndOnlyTheChosenOnesAreRead) {
    // Every request the program sends, in plaintext behind the relay's StartTLS.
    auto requests = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
    LoopbackRelay proxy(DcEnv::get().host, 389, RelayTls::in_folder(DcEnv::get().tls_dir()),
                        [requests](std::string_view chunk, std::string_view) {
                            std::lock_guard lock(requests->first);
                            requests->second.emplace_back(chunk);
                            return RelayAction::Pass;
                        });
    find<QLineEdit>("txt_server")->setText(QString::fromStdString(proxy.address()));
    PickerSeen seen;
    // The chosen group has to be one of several, or its member request could not be told from
    // reading the members of every match.
    answer_picker("Zeta-LK", seen);
    find<QLineEdit>("txt_group_lookup")->setText("-LK");
    click("btn_view_members");
    ASSERT_EQ(seen.lines.size(), 3u);
    QDialog* dialog = result_dialog("group_members_dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Group Members \u2014 Zeta-LK");
    EXPECT_EQ(list_lines(dialog->findChild<QListView*>("lst_members")), std::vector<QString>{"Wilhelmina Z"});
    // Once the connections have ended no further request can arrive. The wait comes before the
    // lock because the callback takes the same mutex and would be held up by a test that waits
    // while holding it.
    ASSERT_TRUE(proxy.wait_all_closed());

    std::lock_guard lock(requests->first);
    std::vector<std::string> searches, member_reads;
    for (const auto& r : requests->second) {
        // LDAP carries attribute names and DNs as plain bytes, so a text search in the raw request
        // finds them. "objectCategory" marks the group search; "member" is matched as a part of a
        // word and so covers longer attribute names that contain it.
        if (r.find("objectCategory") != std::string::npos) searches.push_back(r);
        if (r.find("member") != std::string::npos) member_reads.push_back(r);
    }
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].find("member"), std::string::npos);
    // With three matches, a single request that names members means that the other two groups were
    // not read.
    ASSERT_EQ(member_reads.size(), 1u);  // the chosen group's, by its DN
    EXPECT_NE(member_reads[0].find("CN=Zeta-LK,OU=Lookups"), std::string::npos);
}

TEST_F(LookupTest, SearchErrorsShowTheErrorThenNoMatch) {
    struct Case {
        QLineEdit* entry;
        std::function<void()> run;
        const char* marker;  // a name only that lookup's search request holds
        const char* no_match;
    } cases[] = {
        {find<QLineEdit>("txt_lookup_user"), [this] { click("btn_lookup_user"); }, "employeeID",
         "No users found matching 'jdoe'."},
        {find<QLineEdit>("txt_lookup_computer"), [this] { click("btn_lookup_computer"); }, "dNSHostName",
         "No computers found matching 'PC01'."},
        {find<QLineEdit>("txt_group_lookup"), [this] { click("btn_view_members"); }, "objectCategory",
         "No groups found matching 'Helpdesk'."},
    };
    const QString queries[] = {"jdoe", "PC01", "Helpdesk"};
    // `queries` runs in step with `cases`: each text must be the one quoted in that case's
    // `no_match`, so a new case needs its query at the same position.
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker);
        // A new relay for each case, since each needs its own marker. The connection itself gets
        // through because the marker first appears in the search request.
        auto proxy = relay(c.marker);  // the server "goes away" when the search is sent
        boxes.boxes.clear();
        c.entry->setText(queries[i++]);
        c.run();
        // A broken connection gives two boxes: the failure, and then the message for an empty
        // result. A search that the server answers with a refusal gives one, as
        // RefusedSearchShowsTheServersTextNotNoMatch checks.
        ASSERT_EQ(boxes.boxes.size(), 2u);
        EXPECT_EQ(boxes.boxes[0].kind, "error");
        EXPECT_EQ(boxes.boxes[0].title, "Error");
        EXPECT_TRUE(boxes.boxes[0].text.contains("Can't contact LDAP server")) << boxes.boxes[0].text.toStdString();
        EXPECT_EQ(boxes.boxes[1].kind, "error");
        EXPECT_EQ(boxes.boxes[1].title, "Error");
        EXPECT_EQ(boxes.boxes[1].text, c.no_match);
        // The program must let go of its connection after the failure too. This also comes before
        // the relay is destroyed at the end of the case.
        EXPECT_TRUE(proxy->wait_all_closed());
    }
    EXPECT_TRUE(rows().empty());
}

TEST_F(LookupTest, ConnectionFailureShowsOnlyItsBox) {
    find<QLineEdit>("txt_password")->setText("wrong-password");
    find<QLineEdit>("txt_lookup_user")->setText("jdoe");
    click("btn_lookup_user");
    // No "No users found" box follows: without a connection there was no search whose result could
    // be empty.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.last().title, "Connection Failed");
    EXPECT_TRUE(rows().empty());
}

TEST_F(LookupTest, ComputerDialogContents) {
    find<QLineEdit>("txt_lookup_computer")->setText("LKWS01");
    QTest::keyClick(find<QLineEdit>("txt_lookup_computer"), Qt::Key_Return);
    QDialog* dialog = result_dialog("computer_lookup_dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Computer Lookup \u2014 LKWS01");
    EXPECT_EQ(dialog->size(), QSize(440, 420));
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(dialog->findChild<QLabel*>("lbl_header")->text(), "LKWS01");
    const auto details = detail_rows(dialog);
    ASSERT_EQ(details.size(), 8u);
    // Covers the first seven of the eight rows. The last one, Created, depends on when the domain
    // controller was seeded and is checked by its form below.
    const std::vector<std::pair<QString, QString>> expected = {{"Status:", "Enabled"},
                                                               {"OS:", "Windows 11 Pro"},
                                                               {"OS Version:", "10.0 (22631)"},
                                                               {"DNS Name:", "lkws01.lk.example.com"},
                                                               {"OU:", "OU=Lookups,DC=example,DC=com"},
                                                               {"Description:", "Lab bench"},
                                                               {"Last logon:", "N/A"}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(details[i].label, expected[i].first);
        EXPECT_EQ(details[i].value, expected[i].second);
    }
    EXPECT_EQ(details[0].color, GREEN);
    EXPECT_EQ(details[7].label, "Created:");
    EXPECT_TRUE(UTC_TIME.match(details[7].value).hasMatch());
    dialog->findChild<QPushButton*>("btn_copy_name")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "LKWS01");
    dialog->findChild<QPushButton*>("btn_copy_dn")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "CN=LKWS01,OU=Lookups,DC=example,DC=com");
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(row_tail(rows()[0]), "Computer Lookup,LKWS01,SUCCESS");
}

TEST_F(LookupTest, ComputersByDnsSuffixThroughThePicker) {
    auto proxy = relay();
    PickerSeen seen;
    answer_picker("LKWS02", seen, proxy.get());
    std::vector<std::string> rows_at_dialog;
    ShowWatcher watcher("computer_lookup_dialog", [&](QWidget*) { rows_at_dialog = rows(); });
    // Neither computer has this text in its cn, so both can only be found through their DNS names.
    find<QLineEdit>("txt_lookup_computer")->setText(".lk.example.com");
    click("btn_lookup_computer");
    EXPECT_EQ(seen.title, "Multiple Computers Found");
    EXPECT_EQ(seen.open_connections, 0);
    // Sorted for the same reason as the users in their picker. LKWS02 has no operating system, so
    // its line ends after the separator and its OS row in the dialog shows a dash.
    std::sort(seen.lines.begin(), seen.lines.end());
    EXPECT_EQ(seen.lines, (std::vector<QString>{"LKWS01  \u2014  Windows 11 Pro", "LKWS02  \u2014  "}));
    QDialog* dialog = result_dialog("computer_lookup_dialog");
    ASSERT_NE(dialog, nullptr);
    const auto details = detail_rows(dialog);
    EXPECT_EQ(details[0].value, "Disabled");
    // Row 0 is Status and row 1 is OS, the order checked in ComputerDialogContents.
    EXPECT_EQ(details[0].color, RED);
    EXPECT_EQ(details[1].value, DASH);
    ASSERT_EQ(rows_at_dialog.size(), 1u);
    EXPECT_EQ(row_tail(rows_at_dialog[0]), "Computer Lookup,LKWS02,SUCCESS");
}

TEST_F(LookupTest, ComputersNotFound) {
    struct Case {
        const char* query;
        const char* basedn;
    } cases[] = {
        {"LKWS01$", nullptr},                           // the account-name form does not match the cn
        {"PC99", "OU=Workstations,DC=example,DC=com"},  // outside the Base DN
        {"nosuchpc", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        boxes.boxes.clear();
        // Filled in again for each case, so that the narrow Base DN of the PC99 case does not
        // carry over to the one after it.
        fill_connection(c.basedn ? c.basedn : "");
        find<QLineEdit>("txt_lookup_computer")->setText(c.query);
        click("btn_lookup_computer");
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.last().kind, "error");
        EXPECT_EQ(boxes.last().text, QString("No computers found matching '%1'.").arg(c.query));
    }
    EXPECT_TRUE(rows().empty());
}

TEST_F(LookupTest, GroupMembersDialog) {
    struct Case {
        const char* query;
        const char* name;
        const char* description;  // nullptr: no description line
        std::vector<QString> members;
    } cases[] = {
        {"zanzibar", "LK Solo", "Marker zanzibar for the description search", {"Pick First"}},  // by description only
        {"LK Empty", "LK Empty", nullptr, {}},
        // A user, a nested group and a computer, all by their CN.
        {"LK Export",
         "LK Export",
         "Members of every kind",
         {"Comma, Carla", "LK Solo", "LKWS01", "Mailbox Only", "Quote \"Q\" Person"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // Taken inside the loop because each group that is opened adds its own row.
        const size_t rows_before = rows().size();
        find<QLineEdit>("txt_group_lookup")->setText(c.query);
        QTest::keyClick(find<QLineEdit>("txt_group_lookup"), Qt::Key_Return);
        QDialog* dialog = result_dialog("group_members_dialog");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QString("Group Members \u2014 ") + c.name);
        EXPECT_EQ(dialog->size(), QSize(440, 480));
        EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(dialog->findChild<QLabel*>("lbl_header")->text(), c.name);
        auto* description = dialog->findChild<QLabel*>("lbl_description");
        if (c.description) {
            ASSERT_NE(description, nullptr);
            EXPECT_EQ(description->text(), c.description);
        } else {
            // Without a description the label is missing altogether, not merely empty.
            EXPECT_EQ(description, nullptr);
        }
        EXPECT_EQ(dialog->findChild<QLabel*>("lbl_member_count")->text(),
                  QString("%1 member(s)").arg(c.members.size()));
        // Compared in order and without sorting first, so the dialog has to list the members by
        // name whatever their kind.
        EXPECT_EQ(list_lines(dialog->findChild<QListView*>("lst_members")), c.members);
        ASSERT_EQ(rows().size(), rows_before + 1);
        // The log names the group that was opened, not what was typed: the query "zanzibar" is
        // logged as "LK Solo".
        EXPECT_EQ(row_tail(rows().back()), std::string("Group Lookup,") + c.name + ",SUCCESS");
        dialog->close();
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(LookupTest, DirectoryValuesShowAsPlainTextNotMarkup) {
    const auto& dc = DcEnv::get();
    auto admin = DirectoryConnection::open(dc.host, Security::Plain, dc.admin, dc.password, dc_test_options());
    // The process ID keeps these names apart from entries that other runs put into the same domain
    // controller.
    const std::string tag = std::to_string(getpid());
    const std::string sam = "mk" + tag, display = "<b>Bold</b> <img src=x> " + tag;
    const std::string user_dn = "CN=Markup " + tag + ",OU=Staff,DC=example,DC=com";
    const std::string group_cn = "LK <i>" + tag + "</i>", group_desc = "<a href=\"http://x/\">link</a> " + tag;
    // "<" and ">" are special characters in a DN and have to be escaped there, while the group
    // lookup further down searches with the unescaped name.
    const std::string group_dn = "CN=" + escape_dn_value(group_cn) + ",OU=Staff,DC=example,DC=com";
    ASSERT_TRUE(admin->add(user_dn, {{"objectClass", {std::string("user")}},
                                     {"sAMAccountName", {sam}},
                                     {"displayName", {display}},
                                     {"description", {std::string("<u>under</u>")}},
                                     {"userAccountControl", {std::int64_t{546}}}}))
        << admin->result_text();
    ASSERT_TRUE(admin->add(
        group_dn,
        {{"objectClass", {std::string("group")}}, {"sAMAccountName", {"lkmk" + tag}}, {"description", {group_desc}}}))
        << admin->result_text();

    find<QLineEdit>("txt_lookup_user")->setText(QString::fromStdString(sam));
    click("btn_lookup_user");
    QDialog* user = result_dialog("user_lookup_dialog");
    ASSERT_NE(user, nullptr);
    // Header and account line come first and the detail values are added behind them, so values[0]
    // is the header in the text check below.
    std::vector<QLabel*> values = {user->findChild<QLabel*>("lbl_header"), user->findChild<QLabel*>("lbl_account")};
    for (auto* v : user->findChildren<QLabel*>("lbl_detail_value")) values.push_back(v);
    EXPECT_EQ(values[0]->text(), QString::fromStdString(display));
    // A QLabel's text() returns the raw string even when the label draws it as rich text, so
    // comparing texts would not notice rendered markup. By default a QLabel guesses the format
    // from the content; only an explicit PlainText keeps "<b>" visible as typed.
    for (auto* v : values) EXPECT_EQ(v->textFormat(), Qt::PlainText) << v->objectName().toStdString();
    user->close();

    find<QLineEdit>("txt_group_lookup")->setText(QString::fromStdString(group_cn));
    click("btn_view_members");
    QDialog* group = result_dialog("group_members_dialog");
    ASSERT_NE(group, nullptr);
    for (const char* name : {"lbl_header", "lbl_description"}) {
        auto* label = group->findChild<QLabel*>(name);
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << name;
    }
    EXPECT_EQ(group->findChild<QLabel*>("lbl_header")->text(), QString::fromStdString(group_cn));
    EXPECT_EQ(group->findChild<QLabel*>("lbl_description")->text(), QString::fromStdString(group_desc));
    group->close();
    EXPECT_TRUE(boxes.boxes.empty());
    // Deleted through the test's own connection, which has been open since the start and does not
    // depend on the window's fields.
    admin->delete_entry(user_dn);
    admin->delete_entry(group_dn);
}

TEST_F(LookupTest, RefusedSearchShowsTheServersTextNotNoMatch) {
    // A Base DN that does not exist: the server refuses the search.
    find<QLineEdit>("txt_basedn")->setText("OU=Nowhere,DC=example,DC=com");
    find<QLineEdit>("txt_lookup_user")->setText("jdoe");
    click("btn_lookup_user");
    // One box only: the server did answer, so the program must not go on to claim that nobody
    // matched.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.last().title, "Error");
    EXPECT_TRUE(boxes.last().text.startsWith("The search was refused: noSuchObject (32)"))
        << boxes.last().text.toStdString();
    EXPECT_EQ(result_dialog("user_lookup_dialog"), nullptr);
    EXPECT_TRUE(rows().empty());
}

TEST_F(LookupTest, GroupNotFound) {
    find<QLineEdit>("txt_group_lookup")->setText("no-such-group-lk");
    click("btn_view_members");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.last().text, "No groups found matching 'no-such-group-lk'.");
    EXPECT_TRUE(rows().empty());
}

TEST_F(LookupTest, ExportMembersToCsv) {
    find<QLineEdit>("txt_group_lookup")->setText("LK Export");
    click("btn_view_members");
    QDialog* dialog = result_dialog("group_members_dialog");
    ASSERT_NE(dialog, nullptr);
    auto* export_button = dialog->findChild<QPushButton*>("btn_export_csv");
    // The lookup itself has already written a row, so the exports are measured against this count
    // and not against zero.
    const size_t rows_after_lookup = rows().size();
    // A name with a comma or a quote is put in quotes and its inner quotes are doubled: Quote "Q"
    // Person becomes "Quote ""Q"" Person". The other names stay bare, and the last line ends in CR
    // LF as well.
    const std::string expected =
        "Member\r\n\"Comma, Carla\"\r\nLK Solo\r\nLKWS01\r\nMailbox Only\r\n\"Quote \"\"Q\"\" Person\"\r\n";

    TempDir out;
    const auto path = out / "members.csv";
    write_file(path, "old content that is longer than the new one..........................................");
    // `paths` holds the scripted answers to the save dialog, so one is added before each click on
    // the export button.
    boxes.paths.push_back(QString::fromStdString(path.string()));
    export_button->click();
    EXPECT_EQ(read_file(path), expected);  // overwritten, no byte-order mark, CR LF
    // The save dialog is recorded in the same list as the messages, so a successful export counts
    // two entries.
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].kind, "save_file");
    EXPECT_EQ(boxes.boxes[1].kind, "info");
    EXPECT_EQ(boxes.boxes[1].title, "Exported");
    EXPECT_EQ(boxes.boxes[1].text, "Saved to:\n" + QString::fromStdString(path.string()));

    // A name without extension gets ".csv"; the export can run again from the same dialog.
    boxes.boxes.clear();
    boxes.paths.push_back(QString::fromStdString((out / "again").string()));
    export_button->click();
    EXPECT_EQ(read_file(out / "again.csv"), expected);
    // The message must give the path with the added extension, since that is the file the user
    // will find.
    EXPECT_EQ(boxes.last().text, "Saved to:\n" + QString::fromStdString((out / "again.csv").string()));

    // Cancelled: nothing written, nothing shown.
    boxes.boxes.clear();
    boxes.paths.push_back("");
    export_button->click();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.last().kind, "save_file");

    // A file that cannot be created.
    boxes.boxes.clear();
    boxes.paths.push_back(QString::fromStdString((out / "no-such-folder" / "x.csv").string()));
    export_button->click();
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.last().kind, "error");
    EXPECT_EQ(boxes.last().title, "Error");
    EXPECT_TRUE(boxes.last().text.startsWith("Could not save file: ")) << boxes.last().text.toStdString();
    // A text longer than its fixed beginning means that a reason follows; its wording is left
    // open.
    EXPECT_GT(boxes.last().text.size(), QString("Could not save file: ").size());

    EXPECT_EQ(rows().size(), rows_after_lookup);  // exports are not logged
}

TEST_F(LookupTest, ExportWritesFormulaLookingNamesAsTextAndTheLogKeepsThemExact) {
    // Any domain user can give a computer they join such a name.
    const auto& dc = DcEnv::get();
    auto admin = DirectoryConnection::open(dc.host, Security::Plain, dc.admin, dc.password, dc_test_options());
    const std::string tag = std::to_string(getpid());
    const std::string ou = ",OU=Staff,DC=example,DC=com";
    // Listed by character code, "+" 43, "-" 45, "=" 61 and "@" 64, because the dialog and the
    // exported file are both expected to give the members in this order.
    const std::vector<std::string> names = {"+1+" + tag, "-2+" + tag, "=1+" + tag, "@SUM " + tag};
    std::vector<std::string> member_dns;
    for (size_t i = 0; i < names.size(); ++i) {
        // "+" joins the parts of a multi-valued name in a DN and "=" separates type from value, so
        // these names would be misread without escaping.
        member_dns.push_back("CN=" + escape_dn_value(names[i]) + ou);
        ASSERT_TRUE(admin->add(member_dns.back(), {{"objectClass", {std::string("computer")}},
                                                   {"sAMAccountName", {"fx" + std::to_string(i) + tag + "$"}}}))
            << admin->result_text();
    }
    // The group's name also starts with "=", so its log row shows whether the log changes such a
    // name; the row is expected without an apostrophe.
    const std::string group_cn = "=LKFX " + tag;
    const std::string group_dn = "CN=" + escape_dn_value(group_cn) + ou;
    // `member` refers to existing entries, so the computers have to be added before the group that
    // lists them.
    std::vector<WriteValue> member_values(member_dns.begin(), member_dns.end());
    ASSERT_TRUE(admin->add(
        group_dn,
        {{"objectClass", {std::string("group")}}, {"sAMAccountName", {"lkfx" + tag}}, {"member", member_values}}))
        << admin->result_text();

    find<QLineEdit>("txt_group_lookup")->setText(QString::fromStdString(group_cn));
    click("btn_view_members");
    QDialog* dialog = result_dialog("group_members_dialog");
    ASSERT_NE(dialog, nullptr);
    std::vector<QString> shown;  // the dialog shows the names as they are
    for (const auto& n : names) shown.push_back(QString::fromStdString(n));
    EXPECT_EQ(list_lines(dialog->findChild<QListView*>("lst_members")), shown);
    ASSERT_FALSE(rows().empty());
    EXPECT_EQ(row_tail(rows().back()), "Group Lookup," + group_cn + ",SUCCESS");

    TempDir out;
    boxes.paths.push_back(QString::fromStdString((out / "fx.csv").string()));
    dialog->findChild<QPushButton*>("btn_export_csv")->click();
    // Each name gets a leading apostrophe, which makes a spreadsheet take the cell as text: "=1+"
    // is written as "'=1+". None of them contains a comma or a quote, so there are no quotes
    // around them.
    EXPECT_EQ(read_file(out / "fx.csv"),
              "Member\r\n'+1+" + tag + "\r\n'-2+" + tag + "\r\n'=1+" + tag + "\r\n'@SUM " + tag + "\r\n");
    EXPECT_EQ(boxes.last().title, "Exported");
    dialog->close();
    admin->delete_entry(group_dn);
    for (const auto& dn : member_dns) admin->delete_entry(dn);
}

TEST_F(LookupTest, ExportOfAnEmptyGroup) {
    find<QLineEdit>("txt_group_lookup")->setText("LK Empty");
    click("btn_view_members");
    QDialog* dialog = result_dialog("group_members_dialog");
    ASSERT_NE(dialog, nullptr);
    // No path is scripted for this click, because an empty member list has to end the export
    // before a file name is asked for.
    dialog->findChild<QPushButton*>("btn_export_csv")->click();
    ASSERT_EQ(boxes.boxes.size(), 1u);  // no save dialog
    EXPECT_EQ(boxes.last().kind, "info");
    EXPECT_EQ(boxes.last().title, "Nothing to Export");
    EXPECT_EQ(boxes.last().text, "This group has no members.");
}

// Saves offscreen screenshots of the lookup dialogs, the picker, the results
// window and the panels into $TAVIMOR_SHOTS_DIR, for looking at the layout.
// A screen reader reads each value by its own text, named by its row's label.
TEST_F(LookupTest, DetailValuesAreReadAndNamedByTheirLabels) {
    window->show();
    // The cases hold object names, so that one loop covers both dialogs, which build their rows
    // from widgets with the same names.
    const struct {
        const char* entry;
        const char* query;
        const char* button;
        const char* dialog;
    } cases[] = {
        {"txt_lookup_user", "jdoe", "btn_lookup_user", "user_lookup_dialog"},
        {"txt_lookup_computer", "LKWS01", "btn_lookup_computer", "computer_lookup_dialog"},
    };
    for (const auto& c : cases) {
        find<QLineEdit>(c.entry)->setText(c.query);
        click(c.button);
        QDialog* dialog = result_dialog(c.dialog);
        ASSERT_NE(dialog, nullptr) << c.dialog;
        const auto rows = dialog->findChildren<QWidget*>("detail_row");
        ASSERT_FALSE(rows.isEmpty());
        for (auto* row : rows) {
            auto* name = row->findChild<QLabel*>("lbl_detail_name");
            auto* value = row->findChild<QLabel*>("lbl_detail_value");
            // Qt keeps and owns the interface, so it is not deleted here.
            QAccessibleInterface* read = QAccessible::queryAccessibleInterface(value);
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(read->text(QAccessible::Name), value->text()) << name->text().toStdString();
            // Returns the objects that act as label for this value, as a QLabel does for its
            // buddy. There must be exactly one, and it has to be the name label of the same row,
            // or a screen reader would announce the value under another heading.
            const auto labels = read->relations(QAccessible::Label);
            ASSERT_EQ(labels.size(), 1) << name->text().toStdString();
            EXPECT_EQ(labels.front().first->object(), name);
            EXPECT_EQ(labels.front().first->text(QAccessible::Name), name->text());
        }
        dialog->close();
    }
}

TEST_F(LookupTest, Screenshots) {
    const char* dir = std::getenv("TAVIMOR_SHOTS_DIR");
    // Skipped unless a folder is given, so an ordinary run writes no pictures. A variable that is
    // set but empty counts as not given.
    if (!dir || !*dir) GTEST_SKIP() << "set TAVIMOR_SHOTS_DIR to save screenshots";
    const QString out = QString::fromLocal8Bit(dir) + "/";
    // Pending events are processed first, so that layout and styling are finished before the
    // widget is drawn into the picture.
    auto save = [&](QWidget* w, const char* name) {
        QApplication::processEvents();
        EXPECT_TRUE(w->grab().save(out + name));
    };
    window->show();

    const std::pair<QWidget*, const char*> tabs[] = {{find("tab_helpdesk"), "tab_helpdesk.png"},
                                                     {find("tab_user_group"), "tab_user_group.png"}};
    for (auto [tab, name] : tabs) {
        // A tab has to be the current page to appear in the picture, since the whole window is
        // saved and not the tab alone.
        find<QTabWidget>("notebook")->setCurrentWidget(tab);
        save(window.get(), name);
    }

    find<QLineEdit>("txt_lookup_user")->setText("jdoe");
    click("btn_lookup_user");
    save(result_dialog("user_lookup_dialog"), "user_lookup.png");
    // Closed at once so that the next lookup starts from the bare window; the same is done after
    // each of the following dialogs.
    result_dialog("user_lookup_dialog")->close();

    find<QLineEdit>("txt_lookup_computer")->setText("LKWS01");
    click("btn_lookup_computer");
    save(result_dialog("computer_lookup_dialog"), "computer_lookup.png");
    result_dialog("computer_lookup_dialog")->close();

    find<QLineEdit>("txt_group_lookup")->setText("LK Export");
    click("btn_view_members");
    save(result_dialog("group_members_dialog"), "group_members.png");
    result_dialog("group_members_dialog")->close();

    // The click below does not return while the picker is open, so the picture is taken and the
    // picker closed from within its event loop. Closing it chooses nothing, so no result dialog
    // follows.
    when_next_shown("picker_dialog", [&](QWidget* picker) {
        save(picker, "picker.png");
        picker->close();
    });
    find<QLineEdit>("txt_lookup_user")->setText("lkpick");
    click("btn_lookup_user");

    // Filled with made-up results and without asking the directory. The long failure text is there
    // to show how the window lays out a line that is wider than the others.
    QWidget* results = ResultsWindow::show_results(
        window.get(), "Bulk Add to Group \u2014 Results",
        {{"jdoe", "ADDED"},
         {"asmith", "ADDED"},
         {"nobody", "NOT FOUND"},
         {"mmiller", "ADDED"},
         {"jroe",
          "FAILED: insufficientAccessRights (50): 00002098: SecErr: DSID-03150F94, problem 4003 "
          "(INSUFF_ACCESS_RIGHTS), data 0"}});
    save(results, "results_window.png");
    results->close();
}
