/*
 * Presses the bulk add and remove buttons and checks the outcome wherever it shows: message boxes,
 * results window, logged action rows and, in the mixed-outcome test, the group's member list. The
 * fixture's boxes object answers the questions and records the boxes, so answers must be set
 * before the click that needs them. Boxes and action rows pile up within a test unless cleared, so
 * later counts include earlier runs. set_list fills both inputs, and take_results reads one
 * results window and closes it, which allows several runs in a row.
 */
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "features/accounts/accounts_fixture.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

class BulkMembershipTest : public AccountsTest {
protected:
    // The text goes in untrimmed and replaces what was there, so blank lines, padding and repeats
    // reach the code behind the buttons.
    void set_list(const std::string& text, const std::string& group) {
        find<QPlainTextEdit>("txt_bulk_users")->setPlainText(QString::fromStdString(text));
        find<QLineEdit>("txt_bulk_target_group")->setText(QString::fromStdString(group));
    }
    // The text of the one results window opened since the last call, by title.
    QString take_results(const QString& title) {
        auto windows = results_windows();
        EXPECT_EQ(windows.size(), 1u);
        // EXPECT only records a failure, so without this return an empty list would be indexed
        // below. ASSERT cannot be used here, because it returns no value from a function that must
        // return a QString.
        if (windows.size() != 1) return {};
        EXPECT_EQ(windows[0]->windowTitle(), title);
        const QString text = windows[0]->findChild<QPlainTextEdit*>("txt_results")->toPlainText();
        // The text is already copied; deleting the window lets the next call find exactly one
        // again.
        delete windows[0];
        return text;
    }
};

}  // namespace

TEST_F(BulkMembershipTest, PanelWidgets) {
    EXPECT_EQ(find<QPushButton>("btn_bulk_add_to_group")->text(), "Bulk Add to Group");
    EXPECT_EQ(find<QPushButton>("btn_bulk_remove_from_group")->text(), "Bulk Remove from Group");
    EXPECT_EQ(find<QPushButton>("btn_browse_bulk_group")->property("buttonStyle"), "light");
    EXPECT_EQ(find<QPlainTextEdit>("txt_bulk_users")->accessibleName(), "Usernames (one per line):");
    EXPECT_EQ(find<QLineEdit>("txt_bulk_target_group")->accessibleName(), "Target Group:");
}

TEST_F(BulkMembershipTest, UserList) {
    struct Case {
        std::string text;
        std::vector<QString> names;
    } cases[] = {
        {"alice\n\n  bob  \nalice", {"alice", "bob"}},
        {"Bob\nbob\r\nBOB\rbob", {"Bob", "bob", "BOB"}},  // letter case counts
        {" \n\t\n   ", {}},
        {"", {}},
        {"\tcarol\t\n", {"carol"}},
    };
    for (const auto& c : cases) {
        find<QPlainTextEdit>("txt_bulk_users")->setPlainText(QString::fromStdString(c.text));
        // The text is read back from the widget because Qt turns \r\n and a lone \r into line
        // breaks that come back as \n. The second case thus gives four lines and three names, as
        // only the last bob repeats an earlier line exactly. First appearances keep their order.
        EXPECT_EQ(unique_names(find<QPlainTextEdit>("txt_bulk_users")->toPlainText()), c.names) << c.text;
    }
}

TEST_F(BulkMembershipTest, WarningsAndDecline) {
    forbid_connecting();  // a connection attempt would show its own box
    struct Case {
        std::string list, group;
        QString warning;
    } cases[] = {
        {"  \n \n", "Helpdesk", "The username list is empty."},
        {"", "", "The username list is empty."},
        {"jdoe", "   ", "Enter or browse to a Target Group first."},
    };
    // Both buttons must give the same warnings. In the second case list and group are both empty
    // and the warning is about the list, so the list is checked first.
    for (const auto& c : cases)
        for (auto op : {"btn_bulk_add_to_group", "btn_bulk_remove_from_group"}) {
            set_list(c.list, c.group);
            boxes.boxes.clear();
            click(op);
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.last().kind, "warning");
            EXPECT_EQ(boxes.last().title, "Warning");
            EXPECT_EQ(boxes.last().text, c.warning);
        }

    // The question counts the names left after trimming and dropping blanks and repeats.
    set_list("alice\n\n  bob  \nalice", " Sales Team ");
    boxes.boxes.clear();
    boxes.answers = {false, false};
    click("btn_bulk_add_to_group");
    click("btn_bulk_remove_from_group");
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].kind, "yes_no");
    EXPECT_EQ(boxes.boxes[0].title, "Confirm Bulk Add");
    EXPECT_EQ(boxes.boxes[0].text, "Add 2 user(s) to group:\nSales Team\n\nContinue?");
    EXPECT_EQ(boxes.boxes[1].title, "Confirm Bulk Remove");
    EXPECT_EQ(boxes.boxes[1].text, "Remove 2 user(s) from group:\nSales Team\n\nContinue?");
    // Declining either question leaves no logged row and no results window.
    EXPECT_TRUE(action_rows().empty());
    EXPECT_TRUE(results_windows().empty());
}

TEST_F(BulkMembershipTest, AddAndRemoveMixedOutcomes) {
    const std::string a = unique("ba"), b = unique("bb");
    const std::string a_dn = create_user(a), b_dn = create_user(b);
    const std::string group = unique("bgrp");
    const std::string group_dn = create_group(group);
    // Five lines, three names: the blank line and the second a drop out, and b loses its spaces.
    // The unknown name comes first to show that it does not stop the ones after it.
    const std::string list = "no-such-user\n" + a + "\n\n " + b + " \n" + a;
    set_list(list, " " + group + " ");

    boxes.answers = {true};
    click("btn_bulk_add_to_group");
    ASSERT_EQ(boxes.boxes.size(), 1u);  // the question, and no other box
    EXPECT_EQ(boxes.boxes[0].text, QString::fromStdString("Add 3 user(s) to group:\n" + group + "\n\nContinue?"));
    EXPECT_EQ(take_results("Bulk Add to Group \u2014 Results"),
              QString::fromStdString("2/3 succeeded\n\nno-such-user: NOT FOUND\n" + a + ": ADDED\n" + b + ": ADDED\n"));
    // A directory returns the values of a member attribute in no promised order, so both sides are
    // sorted before comparing.
    auto got = members(group_dn);
    std::sort(got.begin(), got.end());
    auto want = std::vector<std::string>{a_dn, b_dn};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    std::vector<ActionRow> expected = {
        {"Bulk Add to Group", "no-such-user -> " + group, "NOT FOUND"},
        {"Bulk Add to Group", a + " -> " + group, "ADDED"},
        {"Bulk Add to Group", b + " -> " + group, "ADDED"},
    };
    EXPECT_EQ(action_rows(), expected);

    // Again: every name fails, and every name still gets its row.
    boxes.answers = {true};
    click("btn_bulk_add_to_group");
    const QString again = take_results("Bulk Add to Group \u2014 Results");
    EXPECT_TRUE(
        again.startsWith("0/3 succeeded\n\nno-such-user: NOT FOUND\n" + QString::fromStdString(a) + ": FAILED: "))
        << again.toStdString();
    auto rows = action_rows();
    ASSERT_EQ(rows.size(), 6u);
    // Rows 0 to 2 are from the first run and row 3 is no-such-user again, so 4 and 5 are a and b,
    // which are already members. rfind with position 0 tests for a prefix.
    for (size_t i = 4; i < 6; ++i) {
        EXPECT_EQ(rows[i].action, "Bulk Add to Group");
        EXPECT_EQ(rows[i].result.rfind("FAILED: ", 0), 0u) << rows[i].result;
        EXPECT_TRUE(again.contains(QString::fromStdString(rows[i].result)));
    }

    // Remove one of them; the name that differs only in case is processed as a name of its own.
    const std::string a_upper = QString::fromStdString(a).toUpper().toStdString();
    set_list(a + "\n" + a_upper, group);
    boxes.answers = {true};
    click("btn_bulk_remove_from_group");
    const QString removed = take_results("Bulk Remove from Group \u2014 Results");
    EXPECT_TRUE(
        removed.startsWith(QString::fromStdString("1/2 succeeded\n\n" + a + ": REMOVED\n" + a_upper + ": FAILED: ")))
        << removed.toStdString();
    EXPECT_EQ(members(group_dn), std::vector<std::string>{b_dn});
    rows = action_rows();
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[6], (ActionRow{"Bulk Remove from Group", a + " -> " + group, "REMOVED"}));
    EXPECT_EQ(rows[7].target, a_upper + " -> " + group);
    EXPECT_EQ(rows[7].result.rfind("FAILED: ", 0), 0u);
    EXPECT_EQ(boxes.boxes.size(), 3u);  // only the three questions
}

TEST_F(BulkMembershipTest, UnknownGroupStopsBeforeAnyUser) {
    set_list("jdoe\njroe", "no-such-group");
    boxes.answers = {true};
    click("btn_bulk_add_to_group");
    // The question is asked before the group is looked up, so the boxes are the question and then
    // the error.
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.last().kind, "error");
    EXPECT_EQ(boxes.last().title, "Error");
    EXPECT_EQ(boxes.last().text, "Group 'no-such-group' not found.");
    EXPECT_TRUE(action_rows().empty());
    EXPECT_TRUE(results_windows().empty());
}

TEST_F(BulkMembershipTest, TargetGroupOfSeveralObjectsStopsBeforeAnyUser) {
    // "Helpdesk" names two groups in different OUs.
    set_list("jdoe\njroe", "Helpdesk");
    boxes.answers = {true};
    click("btn_bulk_add_to_group");
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.last().kind, "error");
    EXPECT_EQ(boxes.last().title, "Error");
    // Only the start is compared, up to the CN of the first match, so the result does not depend
    // on which OU is listed first.
    EXPECT_TRUE(boxes.last().text.startsWith("'Helpdesk' matches 2 objects, so nothing was changed:\n\n  CN=Helpdesk,"))
        << boxes.last().text.toStdString();
    EXPECT_TRUE(action_rows().empty());
    EXPECT_TRUE(results_windows().empty());
}

TEST_F(BulkMembershipTest, ResultsWindowLeavesTheMainWindowUsable) {
    const std::string a = unique("bw");
    create_user(a);
    const std::string group = unique("bgrp");
    create_group(group);
    set_list(a, group);
    boxes.answers = {true};
    click("btn_bulk_add_to_group");
    // The window is read without take_results, so it stays open and the count after the removal is
    // two.
    auto windows = results_windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(windows[0]->isVisible());
    EXPECT_FALSE(windows[0]->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The fields keep their text, so the run can be reversed at once.
    EXPECT_EQ(find<QPlainTextEdit>("txt_bulk_users")->toPlainText().toStdString(), a);
    boxes.answers = {true};
    click("btn_bulk_remove_from_group");
    EXPECT_EQ(results_windows().size(), 2u);
}
