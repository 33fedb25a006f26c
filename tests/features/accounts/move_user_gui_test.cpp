/*
 * Moves one account to another OU through the move button and checks the boxes, the logged rows
 * and where the entry ends up. The tests pin down an order: the destination is checked before any
 * connection, then the user is looked up and its current DN is checked too, then the question is
 * asked, and only then is the move sent, for that same DN. Answers and hooks on boxes must be set
 * before the click. A move stopped before the write logs no row, while one that was sent logs its
 * result.
 */
#include <QListWidget>

#include "features/accounts/accounts_fixture.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

class MoveUserTest : public AccountsTest {};

// Expects the DN found by the lookup and the trimmed destination, so comparing it also checks
// which entry the move is aimed at.
QString confirm_text(const std::string& user_dn, const std::string& dest) {
    return QString::fromStdString("Move user:\n" + user_dn + "\n\nto:\n" + dest + "\n\nContinue?");
}

}  // namespace

TEST_F(MoveUserTest, MovesAfterConfirmation) {
    // A CN with an escaped comma keeps its whole RDN.
    struct Case {
        // Empty means the CN is the account name itself; otherwise the account name is appended to
        // this text.
        std::string cn;
        std::string dest_typed;
    } cases[] = {
        {"", " " + DEST_OU + " "},
        {"Last, First", DEST_OU},
    };
    std::vector<ActionRow> expected;
    for (const auto& c : cases) {
        const std::string sam = unique("mv");
        const std::string cn = c.cn.empty() ? sam : c.cn + " " + sam;
        const std::string dn = create_user(sam, TESTS_OU, 512, false, cn);
        find<QLineEdit>("txt_user")->setText(QString::fromStdString(sam + " "));
        find<QLineEdit>("txt_user_dest_ou")->setText(QString::fromStdString(c.dest_typed));
        boxes.boxes.clear();
        boxes.answers = {true};
        click("btn_move_user");
        ASSERT_EQ(boxes.boxes.size(), 2u);
        EXPECT_EQ(boxes.boxes[0].kind, "yes_no");
        EXPECT_EQ(boxes.boxes[0].title, "Confirm Move");
        EXPECT_EQ(boxes.boxes[0].text, confirm_text(dn, DEST_OU));
        EXPECT_EQ(boxes.last().kind, "info");
        EXPECT_EQ(boxes.last().title, "Success");
        EXPECT_EQ(boxes.last().text, QString::fromStdString("Moved " + sam + " to " + DEST_OU));
        EXPECT_FALSE(exists(dn));
        // The comma in "Last, First" has to be escaped here, or it would end the RDN and the DN
        // would not name the moved entry.
        EXPECT_TRUE(exists("CN=" + escape_dn_value(cn) + "," + DEST_OU));
        expected.push_back({"Move User", dn + " -> " + DEST_OU, "SUCCESS"});
        EXPECT_EQ(action_rows(), expected);
        // rows_at_box holds the row count at the time of each box, so the success box of the first
        // case must see 0 rows and that of the second 1.
        EXPECT_EQ(boxes.rows_at_box.back(), expected.size() - 1);  // the row follows the box
    }
}

TEST_F(MoveUserTest, DeclinedMoveWritesNothing) {
    const std::string sam = unique("mvn");
    const std::string dn = create_user(sam);
    find<QLineEdit>("txt_user")->setText(QString::fromStdString(sam));
    find<QLineEdit>("txt_user_dest_ou")->setText(QString::fromStdString(DEST_OU));
    // The question can quote the DN only after a lookup, so declining stops the operation between
    // the read and the write.
    boxes.answers = {false};
    click("btn_move_user");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.last().kind, "yes_no");
    EXPECT_TRUE(exists(dn));
    EXPECT_TRUE(action_rows().empty());
}

TEST_F(MoveUserTest, UnknownUserAndRefusedMove) {
    find<QLineEdit>("txt_user")->setText("no-such-user");
    find<QLineEdit>("txt_user_dest_ou")->setText(QString::fromStdString(DEST_OU));
    click("btn_move_user");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.last().kind, "error");
    EXPECT_EQ(boxes.last().title, "Error");
    EXPECT_EQ(boxes.last().text, "User not found in Active Directory.");
    EXPECT_TRUE(action_rows().empty());

    // A destination that does not exist: the directory refuses the move.
    const std::string sam = unique("mvf");
    const std::string dn = create_user(sam);
    const std::string nowhere = "OU=Nowhere,OU=AcctTests,DC=example,DC=com";
    find<QLineEdit>("txt_user")->setText(QString::fromStdString(sam));
    find<QLineEdit>("txt_user_dest_ou")->setText(QString::fromStdString(nowhere));
    boxes.boxes.clear();
    boxes.answers = {true};
    click("btn_move_user");
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.last().kind, "error");
    EXPECT_EQ(boxes.last().title, "Error");
    const QString text = boxes.last().text;
    ASSERT_TRUE(text.startsWith("Move failed: ")) << text.toStdString();
    // "Move failed: " is 13 characters long, so what remains is the reason, which the row must
    // repeat after "FAILED: ". The ASSERT above guards the cut.
    const std::string result = text.mid(13).toStdString();
    EXPECT_FALSE(result.empty());
    EXPECT_EQ(action_rows(), (std::vector<ActionRow>{{"Move User", dn + " -> " + nowhere, "FAILED: " + result}}));
    EXPECT_TRUE(exists(dn));
}

TEST_F(MoveUserTest, RestrictionIsCheckedOnTheDestinationBeforeConnecting) {
    const std::vector<OuRef> inside = {OuRef(INSIDE_OU, "Inside")};
    struct Case {
        std::vector<OuRef> allowed;
        // A user that does not exist would give a different error if it were looked up, so "Not
        // Allowed" shows that the destination is judged first. The last case has an OU whose name
        // merely ends in Inside, which must not count as a match.
        std::string user, dest;
    } cases[] = {
        {{}, "no-such-user", INSIDE_OU},  // empty list: everything is refused
        {inside, "no-such-user", DEST_OU},
        {inside, "jdoe", "OU=Pre-Inside,OU=AcctTests,DC=example,DC=com"},
    };
    forbid_connecting();  // a connection attempt would show its own box
    for (const auto& c : cases) {
        restart_with_ou_restrictions({true, c.allowed, false, {}});
        find<QLineEdit>("txt_user")->setText(QString::fromStdString(c.user));
        find<QLineEdit>("txt_user_dest_ou")->setText(QString::fromStdString(" " + c.dest + " "));
        boxes.boxes.clear();
        click("btn_move_user");
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.last().kind, "error");
        EXPECT_EQ(boxes.last().title, "Not Allowed");
        EXPECT_EQ(boxes.last().text, "Users can only be moved within one of these OUs (see Settings tab):\n\n" +
                                         allowed_ou_list_text(c.allowed) + "\n\n'" + QString::fromStdString(c.dest) +
                                         "' is outside those OUs.");
    }
    // With an OU in the list, its text stands between two pairs of line breaks. Once the Settings
    // tab empties the list, the pairs meet and give the four in a row checked below; the change
    // applies without a restart.
    EXPECT_EQ(boxes.last().text.count("\n\n\n\n"), 0);
    find<QListWidget>("lst_user_ous")->setCurrentRow(0);  // Inside, removed in the Settings tab
    click("btn_remove_user_ou");
    click("btn_move_user");
    EXPECT_TRUE(boxes.last().text.contains(":\n\n\n\n'"));
    EXPECT_TRUE(action_rows().empty());

    // A destination that differs from an allowed OU only in case is allowed.
    fill_connection();
    const std::string sam = unique("mvr");
    create_user(sam);
    restart_with_ou_restrictions({true, {OuRef("ou=accttests,dc=example,dc=com", "AcctTests")}, false, {}});
    find<QLineEdit>("txt_user")->setText(QString::fromStdString(sam));
    find<QLineEdit>("txt_user_dest_ou")->setText("OU=DEST,OU=ACCTTESTS,DC=EXAMPLE,DC=COM");
    boxes.boxes.clear();
    boxes.answers = {true};
    click("btn_move_user");
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.last().title, "Success");
    EXPECT_TRUE(exists("CN=" + sam + "," + DEST_OU));
}

TEST_F(MoveUserTest, AccountOutsideTheAllowedOusIsNotPulledIntoThem) {
    // A helpdesk restricted to AcctTests cannot move the domain's
    // Administrator into it (and then reset its password there).
    const std::string administrator = "CN=Administrator,CN=Users,DC=example,DC=com";
    const std::string outside_sam = unique("mvo");
    const std::string outside = create_user(outside_sam, "OU=Other,DC=example,DC=com");
    const std::string parent_sam = unique("mvp");
    const std::string in_parent = create_user(parent_sam, TESTS_OU);
    struct Case {
        std::vector<OuRef> allowed;
        // Each destination here is allowed, so the refusal can only come from current_dn, the
        // place where the account is now.
        std::string user, current_dn, dest;
    } cases[] = {
        {{OuRef(TESTS_OU, "AcctTests")}, "Administrator", administrator, DEST_OU},
        {{OuRef(TESTS_OU, "AcctTests")}, outside_sam, outside, DEST_OU},
        // Inside the parent of the allowed OU is outside it.
        {{OuRef(INSIDE_OU, "Inside")}, parent_sam, in_parent, INSIDE_OU},
    };
    for (const auto& c : cases) {
        restart_with_ou_restrictions({true, c.allowed, false, {}});
        find<QLineEdit>("txt_user")->setText(QString::fromStdString(c.user));
        find<QLineEdit>("txt_user_dest_ou")->setText(QString::fromStdString(c.dest));
        boxes.boxes.clear();
        click("btn_move_user");
        // The account's DN is known only after the lookup, so unlike a bad destination this
        // refusal needs a connection.
        ASSERT_EQ(boxes.boxes.size(), 1u) << c.user;  // no question asked
        EXPECT_EQ(boxes.last().kind, "error");
        EXPECT_EQ(boxes.last().title, "Not Allowed");
        EXPECT_EQ(boxes.last().text, "Users can only be moved within one of these OUs (see Settings tab):\n\n" +
                                         allowed_ou_list_text(c.allowed) + "\n\n'" +
                                         QString::fromStdString(c.current_dn) + "' is outside those OUs.");
        EXPECT_TRUE(exists(c.current_dn)) << c.current_dn;
    }
    EXPECT_TRUE(action_rows().empty());

    // An account inside moves within the allowed OUs.
    restart_with_ou_restrictions({true, {OuRef(TESTS_OU, "AcctTests")}, false, {}});
    // The same account was refused in the third case; with the parent OU allowed, both its place
    // and the destination are inside.
    find<QLineEdit>("txt_user")->setText(QString::fromStdString(parent_sam));
    find<QLineEdit>("txt_user_dest_ou")->setText(QString::fromStdString(DEST_OU));
    boxes.boxes.clear();
    boxes.answers = {true};
    click("btn_move_user");
    EXPECT_EQ(boxes.last().title, "Success");
    EXPECT_TRUE(exists("CN=" + parent_sam + "," + DEST_OU));
}

TEST_F(MoveUserTest, MoveGoesToTheDnThatWasChecked) {
    // Between the check and the write another administrator moves the
    // account out of the allowed OUs: the move is sent for the DN checked,
    // finds nothing there, and the account stays where it was put.
    restart_with_ou_restrictions({true, {OuRef(TESTS_OU, "AcctTests")}, false, {}});
    const std::string sam = unique("mvc");
    const std::string dn = create_user(sam, TESTS_OU);
    const std::string elsewhere = "CN=" + sam + ",OU=Other,DC=example,DC=com";
    // The hook runs when the question appears, after the DN was checked and before the move is
    // sent. Moving the entry through the fixture's own dir plays the other administrator.
    boxes.on_box = [&](const QString& title) {
        if (title == "Confirm Move") EXPECT_TRUE(dir->modify_dn(dn, "CN=" + sam, "OU=Other,DC=example,DC=com"));
    };
    find<QLineEdit>("txt_user")->setText(QString::fromStdString(sam));
    find<QLineEdit>("txt_user_dest_ou")->setText(QString::fromStdString(DEST_OU));
    boxes.answers = {true};
    click("btn_move_user");
    // The lambda refers to locals of this test, so it is taken off once the click is done.
    boxes.on_box = {};
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].text, confirm_text(dn, DEST_OU));
    EXPECT_EQ(boxes.last().title, "Error");
    EXPECT_TRUE(boxes.last().text.startsWith("Move failed: noSuchObject (32)")) << boxes.last().text.toStdString();
    EXPECT_TRUE(exists(elsewhere));
    // A second lookup by name before the write would find the account in its new place and pull it
    // into DEST_OU.
    EXPECT_FALSE(exists("CN=" + sam + "," + DEST_OU));
    const auto rows = action_rows();
    ASSERT_EQ(rows.size(), 1u);
    // The failed move is still logged, under the DN that was checked and not the current one.
    EXPECT_EQ(rows[0].target, dn + " -> " + DEST_OU);
    dir->delete_entry(elsewhere);
}

TEST_F(MoveUserTest, DestinationWithAControlCharacterIsRefusedBeforeConnecting) {
    struct Case {
        // A QString, because the first case holds a null character, which would end a plain C
        // string.
        QString dest;
        // Each control character is shown as a backslash and two hex digits, but the parentheses
        // name only the first: the third case shows \09 and \7F and names \09.
        QString text;
    } cases[] = {
        {QString("OU=Dest") + QChar(0) + ",OU=AcctTests,DC=example,DC=com",
         "'OU=Dest\\00,OU=AcctTests,DC=example,DC=com' contains a control character (\\00) and cannot be used as a "
         "DN."},
        {"OU=Dest\n,OU=AcctTests,DC=example,DC=com",
         "'OU=Dest\\0A,OU=AcctTests,DC=example,DC=com' contains a control character (\\0A) and cannot be used as a "
         "DN."},
        {"OU=De\tst\x7F,OU=AcctTests,DC=example,DC=com",
         "'OU=De\\09st\\7F,OU=AcctTests,DC=example,DC=com' contains a control character (\\09) and cannot be used "
         "as a DN."},
    };
    forbid_connecting();
    // The same box is expected with the restriction off and on, so the check does not depend on
    // that setting.
    for (const bool restricted : {false, true}) {
        restart_with_ou_restrictions({restricted, {OuRef(TESTS_OU, "AcctTests")}, false, {}});
        for (const auto& c : cases) {
            find<QLineEdit>("txt_user")->setText("jdoe");
            find<QLineEdit>("txt_user_dest_ou")->setText(c.dest);
            boxes.boxes.clear();
            click("btn_move_user");
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.last().kind, "error");
            EXPECT_EQ(boxes.last().title, "Invalid DN");
            EXPECT_EQ(boxes.last().text, c.text);
        }
    }
    EXPECT_TRUE(action_rows().empty());
}
