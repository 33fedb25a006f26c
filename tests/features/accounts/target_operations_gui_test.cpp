/*
 * Drives the account and group buttons of the window against a directory server and checks what a
 * click leaves behind. A test types into the line edits, clicks a button by its object name, then
 * reads `boxes` for what was said, `members`, `read_int` or `can_bind` for the state in the
 * directory, and `action_rows` for what was logged. Boxes pile up from click to click, so a test
 * either clears them first or counts on from the earlier number. Accounts and groups to be changed
 * are created under names from `unique`, and the restriction tests call
 * `restart_with_ou_restrictions` before they fill the fields.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "features/accounts/accounts_fixture.h"
#include "support/picker_support.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// An operation, as the object name of the button that runs it.
using Op = const char*;

// Adds nothing to AccountsTest; it gives these tests a suite name of their own.
class TargetOperationsTest : public AccountsTest {};

}  // namespace

TEST_F(TargetOperationsTest, PanelWidgets) {
    // The loop's element type is deduced from the one entry that spells out std::pair; the entries
    // in bare braces then convert to it. Without that entry the list does not compile.
    for (auto [name, text] : {std::pair{"btn_add_to_group", "Add to Group"},
                              {"btn_remove_from_group", "Remove from Group"},
                              {"btn_unlock_account", "Unlock Account"},
                              {"btn_enable_account", "Enable Account"},
                              {"btn_disable_account", "Disable Account"},
                              {"btn_lockout_status", "Lockout Status..."},
                              {"btn_move_user", "Move User to OU"},
                              {"btn_browse_user", "Browse..."},
                              {"btn_browse_group", "Browse..."},
                              {"btn_browse_user_dest_ou", "Browse..."},
                              {"btn_fav_user_dest_ou", "\u2605"}}) {
        auto* button = window->findChild<QPushButton*>(name);
        // Stops here when the button is missing, since the next line would call through a null
        // pointer; the name tells which entry failed.
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(button->text(), QString::fromUtf8(text));
    }
    EXPECT_EQ(find<QPushButton>("btn_browse_user")->property("buttonStyle"), "light");
    for (const char* name : {"txt_user", "txt_group", "txt_user_dest_ou"})
        EXPECT_NE(window->findChild<QLineEdit*>(name), nullptr) << name;
    // The line edits are also found by assistive tools, so the accessible name has to carry the
    // label's text.
    EXPECT_EQ(find<QLineEdit>("txt_user")->accessibleName(), "Target Username:");
    EXPECT_EQ(find<QLineEdit>("txt_user_dest_ou")->accessibleName(), "Destination OU (full DN):");
}

TEST_F(TargetOperationsTest, AddAndRemoveWithRefusals) {
    const std::string sam = unique("ag");
    const std::string user_dn = create_user(sam);
    const std::string group = unique("grp");
    const std::string group_dn = create_group(group);
    // The blanks and the tab are there on purpose: box, directory and log must all work with the
    // trimmed names, while the field itself keeps what was typed (checked at the end).
    find<QLineEdit>("txt_user")->setText(QString::fromStdString("  " + sam + " "));
    find<QLineEdit>("txt_group")->setText(QString::fromStdString(" " + group + "\t"));
    const QString target = QString::fromStdString(sam + " -> " + group);

    click("btn_add_to_group");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.last().kind, "info");
    EXPECT_EQ(boxes.last().title, "Success");
    EXPECT_EQ(boxes.last().text, QString::fromStdString("Successfully added " + sam + " to " + group + "."));
    // Compares the whole member list, so an extra member would fail as well as a missing one.
    EXPECT_EQ(members(group_dn), std::vector<std::string>{user_dn});
    // A row is action, target, result. `expected` grows with each step below and is compared
    // whole, so a row too many, too few or out of order shows up.
    std::vector<ActionRow> expected = {{"Add to Group", target.toStdString(), "SUCCESS"}};
    EXPECT_EQ(action_rows(), expected);
    EXPECT_EQ(boxes.rows_at_box.back(), 0u);  // the row follows the box

    // Adding an existing member is refused by the directory.
    click("btn_add_to_group");
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.last().kind, "error");
    EXPECT_EQ(boxes.last().title, "Error");
    const QString refusal = boxes.last().text;
    // A directory may answer a duplicate member with either LDAP result code, so both are
    // accepted.
    EXPECT_TRUE(refusal.startsWith("attributeOrValueExists (20)") || refusal.startsWith("entryAlreadyExists (68)"))
        << refusal.toStdString();
    // The row is built from the text the box showed, so box and log must give the same refusal
    // whichever code the server chose.
    expected.push_back({"Add to Group", target.toStdString(), "FAILED: " + refusal.toStdString()});
    EXPECT_EQ(action_rows(), expected);

    click("btn_remove_from_group");
    EXPECT_EQ(boxes.last().kind, "info");
    EXPECT_EQ(boxes.last().text, QString::fromStdString("Successfully removed " + sam + " from " + group + "."));
    EXPECT_TRUE(members(group_dn).empty());
    expected.push_back({"Remove from Group", target.toStdString(), "SUCCESS"});

    // Removing a user who is not a member: refused, no success box.
    const size_t before = boxes.boxes.size();
    // Boxes are not cleared in this test, so the count is compared with the one taken just before:
    // exactly one more means that no success box came along with the error.
    click("btn_remove_from_group");
    ASSERT_EQ(boxes.boxes.size(), before + 1);
    EXPECT_EQ(boxes.last().kind, "error");
    EXPECT_EQ(boxes.last().title, "Error");
    expected.push_back({"Remove from Group", target.toStdString(), "FAILED: " + boxes.last().text.toStdString()});
    EXPECT_EQ(action_rows(), expected);
    EXPECT_EQ(find<QLineEdit>("txt_user")->text(), QString::fromStdString("  " + sam + " "));  // fields are kept
}

TEST_F(TargetOperationsTest, UserOrGroupNotFound) {
    const std::string sam = unique("nf");
    create_user(sam);
    const std::string group = unique("grp");
    const std::string group_dn = create_group(group);
    // `user` and `group` are typed as they stand. `text` is kept per case because the wording
    // differs by operation: adding says "not found in Active Directory", removing says only "not
    // found".
    struct Case {
        Op op;
        std::string user, group;
        QString text;
    } cases[] = {
        {"btn_add_to_group", "nobody-here", group, "User or Group not found in Active Directory."},
        {"btn_add_to_group", sam, "no-such-group", "User or Group not found in Active Directory."},
        {"btn_add_to_group", "nobody-here", "no-such-group", "User or Group not found in Active Directory."},
        {"btn_remove_from_group", "nobody-here", group, "User or Group not found."},
        {"btn_remove_from_group", sam, "no-such-group", "User or Group not found."},
        {"btn_remove_from_group", "nobody-here", "no-such-group", "User or Group not found."},
        // A typed "*" matches literally, never as a wildcard.
        {"btn_add_to_group", "*", group, "User or Group not found in Active Directory."},
        {"btn_unlock_account", "nobody-here", "", "User not found."},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so that the size check below counts the boxes of this click
        // alone.
        boxes.boxes.clear();
        find<QLineEdit>("txt_user")->setText(QString::fromStdString(c.user));
        find<QLineEdit>("txt_group")->setText(QString::fromStdString(c.group));
        click(c.op);
        ASSERT_EQ(boxes.boxes.size(), 1u) << c.user << " " << c.group;
        EXPECT_EQ(boxes.last().kind, "error");
        EXPECT_EQ(boxes.last().title, "Error");
        EXPECT_EQ(boxes.last().text, c.text);
    }
    // A name that is not found ends the operation before anything is logged. This differs from a
    // change the directory itself refuses, which leaves a "FAILED: ..." row (see
    // AddAndRemoveWithRefusals).
    EXPECT_TRUE(action_rows().empty());
    EXPECT_TRUE(members(group_dn).empty());
}

TEST_F(TargetOperationsTest, NameOfSeveralGroupsWritesNothingAndListsThem) {
    const std::string sam = unique("am");
    create_user(sam);
    // The same group name in two OUs.
    const std::string group = unique("twin");
    const std::string first_dn = create_group(group);
    const std::string second_dn = "CN=" + group + "," + DEST_OU;
    // The second group repeats the CN but gets its own sAMAccountName, which must be unique in a
    // domain. The typed name can therefore match this group by its common name only, which is
    // enough to make the name ambiguous.
    ASSERT_TRUE(dir->add(second_dn, {{"objectClass", {std::string("group")}}, {"sAMAccountName", {group + "b"}}}))
        << dir->result_text();
    find<QLineEdit>("txt_user")->setText(QString::fromStdString(sam));
    find<QLineEdit>("txt_group")->setText(QString::fromStdString(group));
    for (Op op : {"btn_add_to_group", "btn_remove_from_group"}) {
        boxes.boxes.clear();
        click(op);
        ASSERT_EQ(boxes.boxes.size(), 1u) << op;
        EXPECT_EQ(boxes.last().kind, "error");
        EXPECT_EQ(boxes.last().title, "Error");
        const QString text = boxes.last().text;
        // The start is checked up to the indent of the first listed DN, and the two DNs are then
        // looked for separately, so the groups may be listed in either order.
        EXPECT_TRUE(
            text.startsWith(QString::fromStdString("'" + group + "' matches 2 objects, so nothing was changed:\n\n  ")))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromStdString("\n  " + first_dn))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromStdString("\n  " + second_dn))) << text.toStdString();
    }
    // Both groups are read, since picking either one of the two matches would be wrong.
    EXPECT_TRUE(members(first_dn).empty());
    EXPECT_TRUE(members(second_dn).empty());
    EXPECT_TRUE(action_rows().empty());
}

TEST_F(TargetOperationsTest, RefusedSearchIsReportedWithTheServersText) {
    const std::string sam = unique("rs");
    // 514 is a normal account (512) with the disabled bit (2) set. Enabling it would give 512, so
    // the value read at the end shows whether the enable click wrote anything.
    const std::string dn = create_user(sam, TESTS_OU, 514);
    find<QLineEdit>("txt_basedn")->setText("OU=Nowhere,DC=example,DC=com");  // the server refuses the search
    find<QLineEdit>("txt_user")->setText(QString::fromStdString(sam));
    find<QLineEdit>("txt_group")->setText("Helpdesk");
    find<QLineEdit>("txt_user_dest_ou")->setText(QString::fromStdString(DEST_OU));
    boxes.answers = {true};
    // Enabling stays silent for a name that is merely unknown (see
    // EnableAndDisableAreSilentForAnUnknownName), but a search the server refuses must be reported
    // there too: "no such user" and "could not look" are different results.
    for (Op op : {"btn_add_to_group", "btn_unlock_account", "btn_enable_account", "btn_move_user"}) {
        boxes.boxes.clear();
        click(op);
        ASSERT_EQ(boxes.boxes.size(), 1u) << op;
        EXPECT_EQ(boxes.last().title, "Error");
        // Only the start is compared, up to the result code; what follows it may vary with the
        // server.
        EXPECT_TRUE(boxes.last().text.startsWith(
            QString::fromStdString("The search for '" + sam + "' was refused: noSuchObject (32)")))
            << op << ": " << boxes.last().text.toStdString();
    }
    EXPECT_EQ(read_int(dn, "userAccountControl"), 514);
    EXPECT_TRUE(action_rows().empty());
}

TEST_F(TargetOperationsTest, MissingInputWarnsWithoutConnecting) {
    forbid_connecting();  // a connection attempt would show its own box
    // Blanks count as missing input: "  " and " \t" must behave like an empty field.
    struct Case {
        Op op;
        const char *user, *group;
        const char* warning;  // nullptr: nothing shown
    } cases[] = {
        {"btn_add_to_group", "", "Helpdesk", "Enter both Username and Group Name."},
        {"btn_add_to_group", "jdoe", "  ", "Enter both Username and Group Name."},
        {"btn_remove_from_group", " ", "Helpdesk", "Enter both Username and Group Name."},
        {"btn_remove_from_group", "jdoe", "", "Enter both Username and Group Name."},
        {"btn_unlock_account", "  ", "", "Enter a Target Username."},
        {"btn_enable_account", "", "", nullptr},
        {"btn_disable_account", " \t", "", nullptr},
        {"btn_move_user", "", "", "Enter both Target Username and Destination OU."},
    };
    for (const auto& c : cases) {
        boxes.boxes.clear();
        find<QLineEdit>("txt_user")->setText(c.user);
        find<QLineEdit>("txt_group")->setText(c.group);
        // Fills the destination only if a warning is expected and the user field is truly empty.
        // For the move case that leaves the username as the one thing missing; the case of a
        // missing destination follows after the loop. The add case with an empty user gets the
        // destination too, which has no bearing on its warning.
        find<QLineEdit>("txt_user_dest_ou")->setText(c.warning && std::string(c.user).empty() ? "OU=Dest,DC=x" : "");
        click(c.op);
        // Enabling and disabling without a name do nothing and say nothing, unlike the other
        // operations in the table.
        if (!c.warning) {
            EXPECT_TRUE(boxes.boxes.empty());
            continue;
        }
        ASSERT_EQ(boxes.boxes.size(), 1u) << c.warning;
        EXPECT_EQ(boxes.last().kind, "warning");
        EXPECT_EQ(boxes.last().title, "Warning");
        EXPECT_EQ(boxes.last().text, c.warning);
    }
    // Move with a user but no destination.
    boxes.boxes.clear();
    find<QLineEdit>("txt_user")->setText("jdoe");
    // A destination of blanks only is treated as missing, and the warning is the same one that a
    // missing user gets.
    find<QLineEdit>("txt_user_dest_ou")->setText("   ");
    click("btn_move_user");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.last().text, "Enter both Target Username and Destination OU.");
    EXPECT_TRUE(action_rows().empty());
}

TEST_F(TargetOperationsTest, UnlockClearsARealLockout) {
    const std::string sam = unique("lk");
    const std::string dn = create_user(sam, TESTS_OU, 512, true);
    const std::string upn = sam + "@example.com";
    // Shows that the password works before the lock, so that the refusal seen later can only come
    // from the lockout and not from a bad password or a badly created account.
    ASSERT_TRUE(can_bind(upn, user_password()));

    // Lock the account for real (see lock_out); while locked, even the right password is refused.
    bool locked_bind = true;
    // The bind is tried inside the callback, while the lock is in force. `locked_bind` starts as
    // true, so the check below also fails if the callback never runs.
    lock_out(*dir, upn, [&] { locked_bind = can_bind(upn, user_password()); });
    // The lock must still be recorded when `lock_out` returns; otherwise the unlock below would
    // have nothing to clear and its checks would pass without proving anything.
    ASSERT_GT(read_int(dn, "lockoutTime"), 0);
    EXPECT_FALSE(locked_bind);

    find<QLineEdit>("txt_user")->setText(QString::fromStdString(" " + sam + " "));
    click("btn_unlock_account");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.last().kind, "info");
    EXPECT_EQ(boxes.last().title, "Success");
    EXPECT_EQ(boxes.last().text, QString::fromStdString("Successfully unlocked account: " + sam));
    // Zero in lockoutTime means not locked. The bind after it confirms that the server acts on
    // that value.
    EXPECT_EQ(read_int(dn, "lockoutTime"), 0);
    EXPECT_TRUE(can_bind(upn, user_password()));
    EXPECT_EQ(action_rows(), (std::vector<ActionRow>{{"Unlock Account", sam, "SUCCESS"}}));

    // An account that is not locked is unlocked all the same.
    click("btn_unlock_account");
    EXPECT_EQ(boxes.last().kind, "info");
    EXPECT_EQ(action_rows().size(), 2u);
}

TEST_F(TargetOperationsTest, EnableAndDisableFlipOnlyTheDisabledBit) {
    // `before` repeats the `after` of the step ahead of it, so a wrong write is caught by the next
    // step's first check as well.
    struct Step {
        Op op;
        std::int64_t before, after;
    };
    struct Case {
        // The values are userAccountControl flags: 66048 is 512 (normal account) plus 65536
        // (password never expires). Disabling sets bit 2 and gives 66050; enabling clears it and
        // gives 66048 again, with 65536 untouched. Starting from 514, disabling must leave 514;
        // code that toggled the bit would give 512 there.
        std::int64_t start;
        std::vector<Step> steps;
    } cases[] = {
        {66048, {{"btn_disable_account", 66048, 66050}, {"btn_enable_account", 66050, 66048}}},
        {512, {{"btn_disable_account", 512, 514}, {"btn_enable_account", 514, 512}}},
        // Disabling a disabled account writes the same value and succeeds; so does enabling an enabled one.
        {514, {{"btn_disable_account", 514, 514}, {"btn_enable_account", 514, 512}, {"btn_enable_account", 512, 512}}},
    };
    std::vector<ActionRow> expected;
    for (const auto& c : cases) {
        const std::string sam = unique("ed");
        // Each case gets an account of its own, created with the case's starting flags, so no case
        // depends on what another one left.
        const std::string dn = create_user(sam, TESTS_OU, c.start, true);
        find<QLineEdit>("txt_user")->setText(QString::fromStdString(sam));
        for (const auto& s : c.steps) {
            ASSERT_EQ(read_int(dn, "userAccountControl"), s.before);
            boxes.boxes.clear();
            click(s.op);
            const bool disable = std::string(s.op) == "btn_disable_account";
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.last().kind, "info");
            EXPECT_EQ(boxes.last().title, "Success");
            EXPECT_EQ(boxes.last().text,
                      QString::fromStdString((disable ? "Disabled account: " : "Enabled account: ") + sam));
            EXPECT_EQ(read_int(dn, "userAccountControl"), s.after) << c.start;
            // Rows add up over all the cases, including steps that leave the value unchanged: 2 +
            // 2 + 3 = 7 rows in the final comparison.
            expected.push_back({disable ? "Disable Account" : "Enable Account", sam, "SUCCESS"});
        }
    }
    EXPECT_EQ(action_rows(), expected);
}

TEST_F(TargetOperationsTest, EnableAndDisableAreSilentForAnUnknownName) {
    for (Op op : {"btn_enable_account", "btn_disable_account"}) {
        find<QLineEdit>("txt_user")->setText("no-such-account");
        click(op);
        // Boxes are not cleared between the two clicks, so on the second pass this covers both
        // operations.
        EXPECT_TRUE(boxes.boxes.empty());
    }
    EXPECT_TRUE(action_rows().empty());
}

TEST_F(TargetOperationsTest, EnableAndDisableFollowTheUserRestriction) {
    const std::string inside_sam = unique("in");
    const std::string inside_dn = create_user(inside_sam, INSIDE_OU, 512, true);
    const std::string outside_sam = unique("out");
    const std::string outside_dn = create_user(outside_sam, TESTS_OU, 512, true);

    // The allowed OUs are written in other letter case and with surrounding blanks in two of the
    // cases; both must still match the account's DN.
    struct Case {
        std::vector<OuRef> allowed;
        std::string sam, dn;
        bool allowed_to_act;
    } cases[] = {
        {{}, inside_sam, inside_dn, false},  // an empty list refuses everything
        {{OuRef("ou=inside,ou=accttests,dc=EXAMPLE,dc=com", "Inside")}, inside_sam, inside_dn, true},
        {{OuRef(" OU=Inside,OU=AcctTests,DC=example,DC=com ", "Inside")}, inside_sam, inside_dn, true},
        {{OuRef(INSIDE_OU, "Inside"), OuRef("OU=Sales,OU=Staff,DC=example,DC=com", "Sales")},
         outside_sam,
         outside_dn,
         false},
    };
    for (const auto& c : cases) {
        // The first flag and list restrict user accounts; the second pair, switched off here, is
        // the one for computers.
        restart_with_ou_restrictions({true, c.allowed, false, {}});
        find<QLineEdit>("txt_user")->setText(QString::fromStdString(" " + c.sam + " "));
        // Disable goes first and enable second, so an allowed case ends at 512 again. The inside
        // account is used by several cases, and the check after the loop expects 512 too.
        for (Op op : {"btn_disable_account", "btn_enable_account"}) {
            boxes.boxes.clear();
            // Counted anew before each click, so the checks hold whatever rows the earlier clicks
            // left in the log.
            const size_t rows_before = action_rows().size();
            click(op);
            ASSERT_EQ(boxes.boxes.size(), 1u);
            if (c.allowed_to_act) {
                EXPECT_EQ(boxes.last().title, "Success");
                EXPECT_EQ(action_rows().size(), rows_before + 1);
                continue;
            }
            EXPECT_EQ(boxes.last().kind, "error");
            EXPECT_EQ(boxes.last().title, "Not Allowed");
            // The refusal quotes the typed name without its blanks, not the account's DN.
            EXPECT_EQ(boxes.last().text,
                      "This tool is only allowed to enable/disable accounts within one of these OUs (see Settings "
                      "tab):\n\n" +
                          allowed_ou_list_text(c.allowed) + "\n\n'" + QString::fromStdString(c.sam) +
                          "' is outside those OUs.");
            // This catches a forbidden disable, which would give 514. A forbidden enable would
            // write 512 over 512 and go unseen here, so for that click the box and the row count
            // decide.
            EXPECT_EQ(read_int(c.dn, "userAccountControl"), 512);
            EXPECT_EQ(action_rows().size(), rows_before);
        }
    }
    // With no allowed OUs the list part is empty: four line breaks in a row.
    restart_with_ou_restrictions({true, {}, false, {}});
    find<QLineEdit>("txt_user")->setText(QString::fromStdString(inside_sam));
    boxes.boxes.clear();
    click("btn_disable_account");
    // Written out in full, while the loop above builds its text with `allowed_ou_list_text`; a
    // wrong result of that helper for an empty list would show up only here.
    EXPECT_TRUE(boxes.last().text.contains("(see Settings tab):\n\n\n\n'" + QString::fromStdString(inside_sam) + "'"));
    EXPECT_EQ(read_int(inside_dn, "userAccountControl"), 512);
}

TEST_F(TargetOperationsTest, AddRemoveAndUnlockIgnoreTheRestriction) {
    const std::string sam = unique("ig");
    create_user(sam);
    const std::string group = unique("grp");
    create_group(group);
    // The same setting that refuses enabling and disabling for every account: restriction on, no
    // OU allowed.
    restart_with_ou_restrictions({true, {}, false, {}});
    find<QLineEdit>("txt_user")->setText(QString::fromStdString(sam));
    find<QLineEdit>("txt_group")->setText(QString::fromStdString(group));
    // Order matters: the remove succeeds only because the add before it made the user a member.
    for (Op op : {"btn_add_to_group", "btn_remove_from_group", "btn_unlock_account"}) {
        boxes.boxes.clear();
        click(op);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.last().title, "Success");
    }
}

TEST_F(TargetOperationsTest, LockoutStatusOfTheOneDomainController) {
    click("btn_lockout_status");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.last().title, "Warning");
    EXPECT_EQ(boxes.last().text, "Enter a Target Username.");
    find<QLineEdit>("txt_user")->setText("no-such-user-here");
    click("btn_lockout_status");
    EXPECT_EQ(boxes.last().title, "Error");
    EXPECT_EQ(boxes.last().text, "User not found.");
    boxes.boxes.clear();

    const std::string sam = unique("lks");
    const std::string dn = create_user(sam);
    find<QLineEdit>("txt_user")->setText(QString::fromStdString(" " + sam + " "));
    click("btn_lockout_status");
    // The boxes were cleared after the two failed tries, so an empty list means the dialog opened
    // without a message. `boxes.last()` is evaluated only when the check fails, and then there is
    // a box to read.
    ASSERT_TRUE(boxes.boxes.empty()) << boxes.last().text.toStdString();
    // A QPointer turns null when the dialog is destroyed, which the last check of this test relies
    // on.
    QPointer<QDialog> dialog = find<QDialog>("lockout_status_dialog");
    EXPECT_EQ(dialog->windowTitle(), QString::fromStdString("Lockout Status \u2014 " + sam));
    EXPECT_EQ(find<QLabel>("lbl_lockout_account")->text(), QString::fromStdString("Account: " + dn));
    EXPECT_EQ(find<QLabel>("lbl_lockout_state")->text(), "Locked now: No");
    // The test domain locks nothing (threshold 0) outside its seeding.
    EXPECT_EQ(find<QLabel>("lbl_lockout_policy")->text(), "Lockout policy (domain): accounts are never locked out");
    EXPECT_TRUE(find<QLabel>("lbl_password_expires")->text().startsWith("Password expires: "));

    // Reached by its address, the domain controller is listed by its name, as the PDC emulator.
    auto* tree = find<QTreeWidget>("tree_lockout_status");
    EXPECT_EQ(tree->accessibleName(), "Lockout status on each domain controller");
    QStringList headers;
    for (int c = 0; c < tree->columnCount(); ++c) headers << tree->headerItem()->text(c);
    EXPECT_EQ(headers, (QStringList{"DC", "Site", "User State", "Bad Pwd Count", "Last Bad Pwd", "Pwd Last Set",
                                    "Lockout Time", "Last Logon", "Orig Lock"}));
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    const QTreeWidgetItem* row = tree->topLevelItem(0);
    // Cuts the six characters of " (PDC)" off the end: "DC1 (PDC)" gives "DC1". The bare host name
    // is needed for the box and the log row below.
    const QString host = row->text(0).chopped(QString(" (PDC)").size());
    EXPECT_TRUE(row->text(0).endsWith(" (PDC)")) << row->text(0).toStdString();
    EXPECT_EQ(row->text(2), "Not Locked");
    EXPECT_EQ(row->text(3), "0");
    // Column 8 is "Orig Lock"; an account that was never locked has no value there and shows a
    // dash.
    EXPECT_EQ(row->text(8), QString::fromUtf8("\u2014"));
    screenshot(dialog, "lockout_status_one_dc");

    // Enter unlocks (on the PDC emulator, the one there is) and says where.
    QTest::keyClick(dialog, Qt::Key_Return);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.last().title, "Success");
    EXPECT_EQ(boxes.last().text, QString::fromStdString("Unlocked " + sam + " on: ") + host);
    // Unlocking from this dialog adds the server's name to the result, while the panel's own
    // Unlock button logs a plain "SUCCESS".
    EXPECT_EQ(action_rows(),
              (std::vector<ActionRow>{{"Unlock Account", sam, "SUCCESS (on " + host.toStdString() + ")"}}));
    EXPECT_EQ(read_int(dn, "lockoutTime"), 0);

    // Escape closes it.
    QTest::keyClick(dialog, Qt::Key_Escape);
    QApplication::processEvents();
    // A deferred delete is not carried out by `processEvents` here, so it is delivered explicitly;
    // without this line the pointer could still be set.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
}
