/*
 * Drives the Create User panel through its widgets and checks the outcome in three places: the
 * boxes shown, the action-log rows, and the entry read back from a test domain controller. A test
 * types the form with fill(), scripts the answer to the confirmation question in boxes.answers,
 * clicks the button, and then looks the entry up by the DN it expects. The answer has to be in
 * place before the click, because the question is asked while the click is being handled.
 * Generated usernames are also part of the CN, which keeps the entries of one test apart from
 * those of another.
 */
#include <QCheckBox>
#include <QDirIterator>
#include <QLabel>
#include <QPushButton>

#include "features/accounts/accounts_fixture.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// Meets the domain's complexity rules and minimum length.
const std::string NEW_PASSWORD = " Nw-Pass-42 word ";

class NewUserTest : public AccountsTest {
protected:
    // Sets the texts only and leaves the must-change box as it is. The default OU has a blank on
    // either side, so a test that relies on it also shows that the OU is trimmed before it goes
    // into the DN.
    void fill(const std::string& first, const std::string& last, const std::string& sam,
              const std::string& password = NEW_PASSWORD, const std::string& ou = " " + TESTS_OU + " ") {
        find<QLineEdit>("txt_newuser_first")->setText(QString::fromStdString(first));
        find<QLineEdit>("txt_newuser_last")->setText(QString::fromStdString(last));
        find<QLineEdit>("txt_newuser_sam")->setText(QString::fromStdString(sam));
        find<QLineEdit>("txt_newuser_pw")->setText(QString::fromStdString(password));
        find<QLineEdit>("txt_newuser_ou")->setText(QString::fromStdString(ou));
    }
    std::string text(const std::string& dn, const std::string& attribute) { return value_text(read(dn, attribute)); }
};

}  // namespace

// Covers the panel as it starts, before anything is typed. The tick on the must-change box matters
// to MustChangeSetsPwdLastSetToZero, which relies on it without setting it.
TEST_F(NewUserTest, PanelWidgets) {
    EXPECT_EQ(find<QLineEdit>("txt_newuser_pw")->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(find<QCheckBox>("var_newuser_must_change")->isChecked());
    EXPECT_EQ(find<QCheckBox>("var_newuser_must_change")->text(), "User must change password at next logon");
    EXPECT_EQ(find<QPushButton>("btn_create_user")->text(), "Create User");
    EXPECT_EQ(find<QLabel>("lbl_newuser_hint")->text(),
              "Creating a password requires an encrypted (LDAPS) connection to the DC, same as Retrieve LAPS "
              "Password.");
    EXPECT_EQ(find<QLineEdit>("txt_newuser_sam")->accessibleName(), "Username (sAMAccountName):");
    EXPECT_EQ(find<QPushButton>("btn_fav_newuser_ou")->text(), QString::fromUtf8("\u2605"));
}

TEST_F(NewUserTest, PasswordFieldsShowStars) {
    for (const char* name : {"txt_newuser_pw", "txt_password"}) {
        auto* entry = find<QLineEdit>(name);
        entry->setText("pa55");
        EXPECT_EQ(entry->displayText(), "****") << name;
    }
}

TEST_F(NewUserTest, CreatesAnEnabledUserThatCanBind) {
    const std::string sam = unique("nu");
    // Blanks around the three names must not reach the directory: "  Nina " and the padded last
    // name have to give a CN that starts with "Nina Neu", and the username loses its blanks too.
    fill("  Nina ", " Neu " + sam + " ", " " + sam + " ");
    find<QCheckBox>("var_newuser_must_change")->setChecked(false);
    const std::string dn = "CN=Nina Neu " + sam + "," + TESTS_OU;
    boxes.answers = {true};
    click("btn_create_user");

    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].kind, "yes_no");
    EXPECT_EQ(boxes.boxes[0].title, "Confirm Create User");
    EXPECT_EQ(boxes.boxes[0].text, QString::fromStdString("Create new user:\n" + dn + "\n\nUsername: " + sam +
                                                          "\nUPN: " + sam + "@example.com\n\nContinue?"));
    EXPECT_EQ(boxes.last().kind, "info");
    EXPECT_EQ(boxes.last().title, "Success");
    EXPECT_EQ(boxes.last().text, QString::fromStdString("Created user: " + sam + "\n" + dn));

    // 512 is a normal account; a disabled one would also carry the bit of value 2 and read 514.
    EXPECT_EQ(read_int(dn, "userAccountControl"), 512);
    EXPECT_EQ(text(dn, "sAMAccountName"), sam);
    EXPECT_EQ(text(dn, "userPrincipalName"), sam + "@example.com");
    EXPECT_EQ(text(dn, "givenName"), "Nina");
    EXPECT_EQ(text(dn, "sn"), "Neu " + sam);
    EXPECT_EQ(text(dn, "displayName"), "Nina Neu " + sam);
    // The box was unticked, so the time of the password change stands here. A 0 would mean that
    // the password must be changed first, and the bind below would be refused even with the right
    // password.
    EXPECT_NE(read_int(dn, "pwdLastSet"), 0);
    // The password is set with its blanks, exactly as typed.
    EXPECT_TRUE(can_bind(sam + "@example.com", NEW_PASSWORD));
    // The counter-check: the same password without its outer blanks must fail, which shows that
    // they were stored and not trimmed like those of the names.
    EXPECT_FALSE(can_bind(sam + "@example.com", "Nw-Pass-42 word"));

    EXPECT_EQ(action_rows(), (std::vector<ActionRow>{{"Create User", dn, "SUCCESS"}}));
    EXPECT_EQ(boxes.rows_at_box.back(), 0u);  // the row follows the box
    // Ready for the next user in the same OU.
    EXPECT_TRUE(find<QLineEdit>("txt_newuser_first")->text().isEmpty());
    EXPECT_TRUE(find<QLineEdit>("txt_newuser_last")->text().isEmpty());
    EXPECT_TRUE(find<QLineEdit>("txt_newuser_sam")->text().isEmpty());
    EXPECT_TRUE(find<QLineEdit>("txt_newuser_pw")->text().isEmpty());
    // The OU stays as typed, blanks included, and the tick box keeps its unticked state; only the
    // person's own fields are emptied.
    EXPECT_EQ(find<QLineEdit>("txt_newuser_ou")->text(), QString::fromStdString(" " + TESTS_OU + " "));
    EXPECT_FALSE(find<QCheckBox>("var_newuser_must_change")->isChecked());
}

TEST_F(NewUserTest, MustChangeSetsPwdLastSetToZero) {
    const std::string sam = unique("nc");
    fill("Max", "Muster " + sam, sam);
    boxes.answers = {true};
    click("btn_create_user");
    const std::string dn = "CN=Max Muster " + sam + "," + TESTS_OU;
    EXPECT_EQ(boxes.last().title, "Success");
    EXPECT_EQ(read_int(dn, "userAccountControl"), 512);
    EXPECT_EQ(read_int(dn, "pwdLastSet"), 0);
    EXPECT_FALSE(can_bind(sam + "@example.com", NEW_PASSWORD));  // must change it first
}

TEST_F(NewUserTest, NamesInTheDn) {
    struct Case {
        std::string first, last;
        std::string cn_in_dn;  // as written in the DN
        std::string display;
    } cases[] = {
        // A comma becomes a blank in the CN, so ", " gives two blanks; the display name keeps it.
        {"Ann", "Smith, Jr", "Ann Smith  Jr", "Ann Smith, Jr"},
        // Other DN characters are escaped and can never name another entry.
        {"Bo", "A+B=C", "Bo A\\+B\\=C", "Bo A+B=C"},
        {"#Cy", "x;y<z>\"q\\", "\\#Cy x\\;y\\<z\\>\\\"q\\\\", "#Cy x;y<z>\"q\\"},
    };
    for (const auto& c : cases) {
        const std::string sam = unique("nd");
        // The username goes on the end of the last name, so the expected values get it too:
        // "Smith, Jr" with the username nd1 gives the CN "Ann Smith  Jr nd1" and the display name
        // "Ann Smith, Jr nd1".
        const std::string last = c.last + " " + sam;  // unique CN
        fill(c.first, last, sam);
        boxes.boxes.clear();
        boxes.answers = {true};
        click("btn_create_user");
        // The expected DN is written with its escapes, and the server must parse it back to the
        // same entry: "A+B=C" appears as "A\+B\=C" here, while sn and displayName hold the text
        // without the added backslashes.
        const std::string dn = "CN=" + c.cn_in_dn + " " + sam + "," + TESTS_OU;
        ASSERT_EQ(boxes.boxes.size(), 2u) << c.last;
        EXPECT_EQ(boxes.last().title, "Success") << boxes.last().text.toStdString();
        EXPECT_EQ(boxes.last().text, QString::fromStdString("Created user: " + sam + "\n" + dn));
        EXPECT_TRUE(exists(dn)) << dn;
        EXPECT_EQ(text(dn, "displayName"), c.display + " " + sam);
        EXPECT_EQ(text(dn, "sn"), last);
    }
}

TEST_F(NewUserTest, BaseDnWithoutDcPartsGivesABareUpn) {
    const std::string sam = unique("nb");
    fill("Bare", "Upn " + sam, sam);
    // The UPN suffix comes from the DC parts of the Base DN, so a Base DN with none gives the
    // username alone instead of a name ending in @example.com. The entry still lands in the OU
    // from the form, whose DN is complete by itself.
    find<QLineEdit>("txt_basedn")->setText("OU=AcctTests");
    boxes.answers = {true};
    click("btn_create_user");
    EXPECT_TRUE(boxes.boxes[0].text.contains(QString::fromStdString("\nUPN: " + sam + "\n\n")));
    EXPECT_EQ(boxes.last().title, "Success");
    EXPECT_EQ(text("CN=Bare Upn " + sam + "," + TESTS_OU, "userPrincipalName"), sam);
}

TEST_F(NewUserTest, RefusedPasswordLeavesNoAccount) {
    const std::string sam = unique("np");
    fill("Weak", "Password " + sam, sam, "abc");
    boxes.answers = {true};
    click("btn_create_user");
    const std::string dn = "CN=Weak Password " + sam + "," + TESTS_OU;
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.last().kind, "error");
    EXPECT_EQ(boxes.last().title, "Error");
    const QString box = boxes.last().text;
    ASSERT_TRUE(box.startsWith("Could not create user: ")) << box.toStdString();
    // The box says what exists afterwards: nothing.
    ASSERT_TRUE(box.endsWith("\n\nNo account was created.")) << box.toStdString();
    // Cuts the server's error out of the box: the lead-in "Could not create user: " is 23
    // characters, and the closing sentence with its two line breaks is 25. What remains must be
    // exactly what the log row carries after "FAILED: ".
    const std::string e = box.mid(23).chopped(25).toStdString();
    EXPECT_TRUE(e.rfind("constraintViolation (19)", 0) == 0 || e.rfind("unwillingToPerform (53)", 0) == 0) << e;
    EXPECT_EQ(action_rows(), (std::vector<ActionRow>{{"Create User", dn, "FAILED: " + e}}));
    // No disabled entry without a password is left for Enable Account to turn on.
    EXPECT_FALSE(exists(dn));
    // Nothing is cleared after a failure.
    EXPECT_EQ(find<QLineEdit>("txt_newuser_sam")->text().toStdString(), sam);
    EXPECT_EQ(find<QLineEdit>("txt_newuser_pw")->text(), "abc");
    EXPECT_EQ(find<QLineEdit>("txt_newuser_first")->text(), "Weak");
}

TEST_F(NewUserTest, RefusedAddMakesNoFurtherWrite) {
    const std::string sam = unique("na");
    // An entry already holds the CN that the form will build, while the form's username has a "b"
    // added, so the clash is over the DN and not the username. The entry starts as disabled (514);
    // had the step that enables a new user run against it, it would read 512 afterwards.
    create_user(sam, TESTS_OU, 514, false, "Taken " + sam);
    fill("Taken", sam, sam + "b");
    boxes.answers = {true};
    click("btn_create_user");
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_TRUE(boxes.last().text.startsWith("Could not create user: entryAlreadyExists (68)"))
        << boxes.last().text.toStdString();
    // The existing entry was not touched by the follow-up writes.
    EXPECT_EQ(read_int("CN=Taken " + sam + "," + TESTS_OU, "userAccountControl"), 514);
    ASSERT_EQ(action_rows().size(), 1u);
    EXPECT_EQ(action_rows()[0].result, "FAILED: " + boxes.last().text.mid(23).chopped(25).toStdString());
}

TEST_F(NewUserTest, MissingFieldsRestrictionAndDeclineStopBeforeConnecting) {
    forbid_connecting();  // a connection attempt would show its own box
    const QString warning = "Fill in first name, last name, username, password, and destination OU.";
    // Each case lacks one field. Blanks alone count as missing for the last name and the OU, but
    // not for the password, as the step with three blanks further down shows.
    struct Case {
        const char *first, *last, *sam, *pw, *ou;
    } cases[] = {
        {"", "L", "s", "p", "OU=X"}, {"F", " ", "s", "p", "OU=X"}, {"F", "L", "", "p", "OU=X"},
        {"F", "L", "s", "", "OU=X"}, {"F", "L", "s", "p", "  "},
    };
    for (const auto& c : cases) {
        fill(c.first, c.last, c.sam, c.pw, c.ou);
        boxes.boxes.clear();
        click("btn_create_user");
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.last().kind, "warning");
        EXPECT_EQ(boxes.last().title, "Warning");
        EXPECT_EQ(boxes.last().text, warning);
    }

    // Outside the allowed OUs: refused before the question (no answer is scripted).
    restart_with_ou_restrictions({true, {OuRef(INSIDE_OU, "Inside")}, false, {}});
    fill("F", "L", "s", "   ", " " + TESTS_OU + " ");  // a password of blanks is a password
    boxes.boxes.clear();
    click("btn_create_user");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.last().title, "Not Allowed");
    EXPECT_EQ(boxes.last().text, QString::fromStdString("New users can only be created within one of these OUs (see "
                                                        "Settings tab):\n\n  \u2022 Inside (" +
                                                        INSIDE_OU + ")\n\n'" + TESTS_OU + "' is outside those OUs."));

    // Inside, declined: no connection, nothing written.
    const std::string sam = unique("nx");
    // The OU is typed with a lower-case "ou=inside"; reaching the question instead of the "Not
    // Allowed" box shows that the restriction accepted this spelling.
    fill("Declined", sam, sam, "pw", "ou=inside,OU=AcctTests,DC=example,DC=com");
    boxes.boxes.clear();
    boxes.answers = {false};
    click("btn_create_user");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.last().kind, "yes_no");
    EXPECT_FALSE(exists("CN=Declined " + sam + "," + INSIDE_OU));
    EXPECT_TRUE(action_rows().empty());
}

// The administrator's and the new users' passwords never reach a box or a file.
TEST_F(NewUserTest, PasswordsAppearInNoLogOrBox) {
    const std::string weak = "Wk7\"s";  // too short for the domain, so refused
    const std::string sam_ok = unique("ns");
    fill("Secret", sam_ok, sam_ok);
    // The list of boxes is not cleared anywhere in this test, so the search at the end covers the
    // boxes of the earlier steps as well.
    boxes.answers = {true};
    click("btn_create_user");
    EXPECT_EQ(boxes.last().title, "Success");

    {
        const std::string sam = unique("nw");
        fill("Secret", sam, sam, weak);
    }
    boxes.answers = {true};
    click("btn_create_user");
    EXPECT_EQ(boxes.last().title, "Error");

    // A refused admin password (a sign-in failure, also for an LDAPS
    // operation) and a run of the other operations.
    const QString admin_password = find<QLineEdit>("txt_password")->text();
    // The wrong password contains the right one, so the search for the right one would also find
    // the wrong one if it were shown or logged.
    find<QLineEdit>("txt_password")->setText(admin_password + "-wrong");
    {
        const std::string sam = unique("nq");
        fill("Secret", sam, sam);
    }
    boxes.answers = {true};
    click("btn_create_user");
    EXPECT_EQ(boxes.last().title, "Connection Failed");
    // The real password has to be back before the next clicks, or they would stop at the sign-in
    // and never reach their own boxes and rows.
    find<QLineEdit>("txt_password")->setText(admin_password);
    find<QLineEdit>("txt_user")->setText(QString::fromStdString(sam_ok));
    find<QLineEdit>("txt_group")->setText("Helpdesk");
    click("btn_add_to_group");
    click("btn_disable_account");
    click("btn_unlock_account");

    const std::vector<std::string> secrets = {admin_password.toStdString(), NEW_PASSWORD, weak, DcEnv::get().password};
    for (const auto& b : boxes.boxes)
        for (const auto& s : secrets) {
            EXPECT_FALSE(b.text.contains(QString::fromStdString(s))) << b.text.toStdString();
            EXPECT_FALSE(b.title.contains(QString::fromStdString(s)));
        }
    // Counts the files searched, so that the test cannot pass merely because nothing was written.
    int files = 0;
    for (const auto* dir_path : {&data_dir.path(), &home_dir.path()})
        for (const auto& f : std::filesystem::recursive_directory_iterator(*dir_path)) {
            if (!f.is_regular_file()) continue;
            ++files;
            const std::string content = read_file(f.path());
            for (const auto& s : secrets) EXPECT_EQ(content.find(s), std::string::npos) << f.path();
        }
    EXPECT_GE(files, 2);  // the usage and action logs at least
}
