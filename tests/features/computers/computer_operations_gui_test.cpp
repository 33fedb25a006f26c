/*
 * Exercises the buttons that act on one computer, by typing into the name and destination fields,
 * clicking, and comparing the recorded boxes, the directory and the action log. The tests together
 * fix the order of a move: empty fields and a forbidden destination stop it before connecting,
 * then the computer is looked up, its own location is checked, the user is asked, and only then is
 * anything written. Refusals and declined questions leave no log row, while a result or error from
 * the write leaves one. Delete asks but is not restricted; enable and disable are restricted but
 * do not ask.
 */
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include "features/computers/computer_support.h"
#include "support/loopback_relay.h"
#include "widgets/styles.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

class ComputerOperationsTest : public ComputerGuiTest {
protected:
    // Both fields are set on every call. Leaving out the destination empties that field, so
    // nothing remains from an earlier case.
    void set_fields(const QString& computer, const std::string& dest = {}) {
        find<QLineEdit>("txt_computer")->setText(computer);
        find<QLineEdit>("txt_dest_ou")->setText(QString::fromStdString(dest));
    }
    QString allowed_list_for(const std::vector<OuRef>& ous) { return allowed_ou_list_text(ous); }
};

const QString NOT_FOUND = "Computer not found in Active Directory.";

}  // namespace

TEST_F(ComputerOperationsTest, PanelHasItsButtonsAndStyles) {
    auto* tab = find("tab_computer");
    struct Case {
        const char* name;
        const char* text;
        const char* style;
    } cases[] = {
        {"btn_move_computer", "Move Computer to OU", ""},
        {"btn_delete_computer", "Delete Computer", "danger"},
        {"btn_enable_computer", "Enable Computer", ""},
        {"btn_disable_computer", "Disable Computer", ""},
        {"btn_retrieve_laps", "Retrieve LAPS Password", "amber"},
        {"btn_bitlocker_recovery", "BitLocker Recovery...", "amber"},
        {"btn_bulk_move_computers", "Bulk Move to Destination OU", ""},
        {"btn_bulk_delete_computers", "Bulk Delete", "danger"},
        {"btn_import_bulk_list", "Import CSV/TXT...", ""},
        {"btn_clear_bulk_list", "Clear List", ""},
        {"btn_browse_add_bulk", "Browse && Add...", "light"},
    };
    for (const auto& c : cases) {
        // The search starts at the computer tab, so a button of the same name elsewhere in the
        // window would not satisfy it.
        auto* button = tab->findChild<QPushButton*>(c.name);
        ASSERT_NE(button, nullptr) << c.name;
        // Qt shows "&&" as one ampersand, but text() returns the string as it was set, with both.
        EXPECT_EQ(button->text(), c.text);
        // A button without the property gives an empty string here, so the cases with "" also hold
        // for buttons that were never given a style.
        EXPECT_EQ(button->property("buttonStyle").toString(), c.style) << c.name;
    }
    EXPECT_EQ(find<QLineEdit>("txt_computer")->accessibleName(), "Target Computer Name:");
    EXPECT_EQ(find<QLineEdit>("txt_dest_ou")->accessibleName(), "Destination OU (full DN):");
}

TEST_F(ComputerOperationsTest, BrowseButtonsAreTheirWidthInCharacters) {
    const struct {
        const char* name;
        int chars;
    } cases[] = {
        {"btn_browse_computer", 9},   {"btn_browse_dest_ou", 9},       {"btn_browse_add_bulk", 14},
        {"btn_browse_user", 9},       {"btn_browse_group", 9},         {"btn_browse_user_dest_ou", 9},
        {"btn_browse_newuser_ou", 9}, {"btn_browse_group_lookup", 10}, {"btn_browse_bulk_group", 10},
    };
    for (const auto& c : cases) {
        auto* button = find<QPushButton>(c.name);
        // The expected width is worked out from the button itself, not written as a number of
        // pixels, so the test does not depend on one font.
        EXPECT_EQ(button->minimumWidth(), style::char_width(button, c.chars)) << c.name;
    }
}

TEST_F(ComputerOperationsTest, MissingFieldsWarnWithoutConnecting) {
    LoopbackRelay proxy(DcEnv::get().host, 389, cut_chunks_above(4000));
    find<QLineEdit>("txt_server")->setText(QString::fromStdString(proxy.address()));
    // Move needs both fields and gives the same text whichever is missing; the others need only
    // the name. Spaces and a tab count as empty.
    struct Case {
        const char* computer;
        const char* dest;
        const char* op;  // the button that runs it
        const char* text;
    } cases[] = {
        {"", "OU=Lab,DC=x", "btn_move_computer", "Enter both Computer Name and Destination OU."},
        {"PC01", "  ", "btn_move_computer", "Enter both Computer Name and Destination OU."},
        {" ", "", "btn_delete_computer", "Enter a Target Computer Name."},
        {"", "", "btn_enable_computer", "Enter a Target Computer Name."},
        {"\t", "", "btn_disable_computer", "Enter a Target Computer Name."},
        {"", "", "btn_retrieve_laps", "Enter a Target Computer Name."},
    };
    for (const auto& c : cases) {
        dialogs.boxes.clear();
        set_fields(c.computer, c.dest);
        click(c.op);
        ASSERT_EQ(dialogs.boxes.size(), 1u) << c.text;
        EXPECT_EQ(dialogs.last().kind, "warning");
        EXPECT_EQ(dialogs.last().title, "Warning");
        EXPECT_EQ(dialogs.last().text, c.text);
    }
    // Covers every case above: the fields are checked before a connection is opened.
    EXPECT_EQ(proxy.accepted_connections(), 0);
    expect_rows({});
}

TEST_F(ComputerOperationsTest, UnknownComputerAndFailedConnectionStopWithoutARow) {
    LoopbackRelay proxy(DcEnv::get().host, 389, cut_chunks_above(4000));
    find<QLineEdit>("txt_server")->setText(QString::fromStdString(proxy.address()));
    for (auto op : {"btn_move_computer", "btn_delete_computer", "btn_enable_computer", "btn_disable_computer"}) {
        dialogs.boxes.clear();
        // The destination matters only to the move, which has to get past its own field check to
        // reach the lookup.
        set_fields("NO-SUCH-PC$", LAB);
        click(op);
        // No answer is queued and only the error appears, so the lookup comes before any question.
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.last().kind, "error");
        EXPECT_EQ(dialogs.last().title, "Error");
        EXPECT_EQ(dialogs.last().text, NOT_FOUND);
    }
    // Giving up after a failed lookup must still close the connection; the relay waits to see that
    // happen.
    EXPECT_TRUE(proxy.wait_all_closed());

    // With a wrong password the bind fails. The name typed below is that of an existing computer,
    // so the connection is the only reason to stop.
    find<QLineEdit>("txt_password")->setText("wrong-password");
    for (auto op : {"btn_move_computer", "btn_delete_computer", "btn_enable_computer"}) {
        dialogs.boxes.clear();
        set_fields("FLEET-WS4096", LAB);
        click(op);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.last().title, "Connection Failed");
    }
    expect_rows({});
}

TEST_F(ComputerOperationsTest, NameOfSeveralComputersWritesNothingAndListsThem) {
    // One computer's common name is another's account name.
    const auto named = new_computer(4096, FLEET, "Desk ");
    // The first computer's common name starts with "Desk ", so it differs from its account name.
    // That leaves the plain name free in the same OU, where two entries cannot share one common
    // name.
    const auto other = new_computer(4096, FLEET);
    // Renames only the entry. The typed name is now the account name of one computer and the
    // common name of the other, so the lookup finds two.
    ASSERT_TRUE(admin().modify_dn(other.dn, "CN=" + named.name.toStdString(), FLEET)) << admin().result_text();
    const std::string other_dn = "CN=" + named.name.toStdString() + "," + FLEET;
    for (auto op : {"btn_move_computer", "btn_delete_computer", "btn_disable_computer"}) {
        dialogs.boxes.clear();
        set_fields(named.name, LAB);
        click(op);
        // One box, the error: with two matches the user is not even asked.
        ASSERT_EQ(dialogs.boxes.size(), 1u) << op;
        EXPECT_EQ(dialogs.last().title, "Error");
        const QString text = dialogs.last().text;
        EXPECT_TRUE(text.startsWith("'" + named.name + "' matches 2 objects, so nothing was changed:\n\n  "))
            << text.toStdString();
        // Both DNs are looked for on indented lines of their own, without relying on the order in
        // which the directory returns them.
        EXPECT_TRUE(text.contains(QString::fromStdString("\n  " + named.dn))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromStdString("\n  " + other_dn))) << text.toStdString();
    }
    // Reading the flags by the old DNs shows three things at once: neither computer was moved,
    // deleted or disabled.
    EXPECT_EQ(uac_of(named.dn), 4096);
    EXPECT_EQ(uac_of(other_dn), 4096);
    expect_rows({});
}

TEST_F(ComputerOperationsTest, MoveWithAndWithoutDollar) {
    for (const QString suffix : {"", "$"}) {
        const auto pc = new_computer();
        dialogs.boxes.clear();
        dialogs.answers = {true};
        // The spaces around both values must be trimmed for the lookup and the move, though the
        // field itself keeps them, as checked at the end.
        set_fields("  " + pc.name + suffix + " ", " " + LAB + " ");
        click("btn_move_computer");
        const QString dn = QString::fromStdString(pc.dn);
        const QString lab = QString::fromStdString(LAB);
        ASSERT_EQ(dialogs.boxes.size(), 2u);
        EXPECT_EQ(dialogs.boxes[0].kind, "yes_no");
        EXPECT_EQ(dialogs.boxes[0].title, "Confirm Move");
        // The question shows the full DN that was found, so the user can see which object is
        // meant. The success text shows the name as typed, with its dollar but without the spaces.
        EXPECT_EQ(dialogs.boxes[0].text, "Move computer:\n" + dn + "\n\nto:\n" + lab + "\n\nContinue?");
        EXPECT_EQ(dialogs.boxes[1].kind, "info");
        EXPECT_EQ(dialogs.boxes[1].title, "Success");
        EXPECT_EQ(dialogs.boxes[1].text, "Moved " + pc.name + suffix + " to " + lab);
        EXPECT_FALSE(exists(pc.dn));
        EXPECT_TRUE(exists("CN=" + pc.name.toStdString() + "," + LAB));
        // The loop adds one row per pass, so only the end of the newest row is compared.
        EXPECT_TRUE(ends_with(log_rows().back(), "," + stored_tail("Move Computer", dn + " -> " + lab, "SUCCESS")));
        // the fields are left as they were
        EXPECT_EQ(find<QLineEdit>("txt_computer")->text(), "  " + pc.name + suffix + " ");
    }
}

TEST_F(ComputerOperationsTest, MoveKeepsAnEscapedCommaInsideTheName) {
    // The common name becomes "Desk, " followed by the account name, and its comma is written as
    // "\," in the DN.
    const auto pc = new_computer(4096, FLEET, "Desk, ");
    dialogs.answers = {true};
    set_fields(pc.name, LAB);
    click("btn_move_computer");
    EXPECT_EQ(dialogs.last().title, "Success") << dialogs.last().text.toStdString();
    // The move has to keep the whole first part of the DN. Cutting at the first comma without
    // regard to the backslash would leave only "CN=Desk\".
    EXPECT_TRUE(exists("CN=Desk\\, " + pc.name.toStdString() + "," + LAB));
}

TEST_F(ComputerOperationsTest, MoveIntoAMissingOuIsRefusedByTheDirectory) {
    const auto pc = new_computer();
    // Only the last step of this path is missing, so the lookup and the question succeed and the
    // write itself is refused.
    const QString dest = "OU=Nowhere," + QString::fromStdString(FLEET);
    dialogs.answers = {true};
    set_fields(pc.name, dest.toStdString());
    click("btn_move_computer");
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.last().kind, "error");
    EXPECT_EQ(dialogs.last().title, "Error");
    // The directory's own result text (Samba: "other (80): ... parent does not exist!").
    ASSERT_TRUE(QRegularExpression("^Move failed: \\w+ \\(\\d+\\)").match(dialogs.last().text).hasMatch())
        << dialogs.last().text.toStdString();
    // The server's text is not fixed, so it is taken from the box and then expected in the log
    // behind "FAILED: ".
    const QString result = dialogs.last().text.mid(QString("Move failed: ").size());
    expect_rows({{"Move Computer", QString::fromStdString(pc.dn) + " -> " + dest, "FAILED: " + result}});
    EXPECT_TRUE(exists(pc.dn));
}

TEST_F(ComputerOperationsTest, DeclinedConfirmationsWriteNothing) {
    // Unlike the bulk buttons, these look the computer up before asking, since the question shows
    // its DN. The relay is there to check that a "no" also closes the connection.
    LoopbackRelay proxy(DcEnv::get().host, 389, cut_chunks_above(4000));
    find<QLineEdit>("txt_server")->setText(QString::fromStdString(proxy.address()));
    const auto pc = new_computer();
    const QString dn = QString::fromStdString(pc.dn);
    // One answer for each question, taken in the order of the clicks.
    dialogs.answers = {false, false};
    set_fields(pc.name, LAB);
    click("btn_move_computer");
    click("btn_delete_computer");
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[0].title, "Confirm Move");
    EXPECT_EQ(dialogs.boxes[1].kind, "yes_no");
    EXPECT_EQ(dialogs.boxes[1].title, "Confirm Delete");
    EXPECT_EQ(dialogs.boxes[1].text,
              "Permanently delete this computer object?\n\n" + dn + "\n\nThis cannot be undone.");
    EXPECT_TRUE(exists(pc.dn));
    EXPECT_TRUE(proxy.wait_all_closed());
    expect_rows({});
}

TEST_F(ComputerOperationsTest, DeleteLeafAndRefusedDeleteOfAComputerWithAChild) {
    const auto pc = new_computer();
    // Both deletes are to be confirmed; the second answer waits for the second click.
    dialogs.answers = {true, true};
    set_fields(pc.name + "$");
    click("btn_delete_computer");
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.last().title, "Success");
    EXPECT_EQ(dialogs.last().text, "Deleted computer: " + pc.name + "$");
    EXPECT_FALSE(exists(pc.dn));

    const std::string parent = "CN=FLEET-PARENT," + FLEET;
    // Typed in lower case to show that the lookup ignores case.
    set_fields("fleet-parent");
    click("btn_delete_computer");
    // The list is not cleared between the deletes: two questions and two results make four.
    ASSERT_EQ(dialogs.boxes.size(), 4u);
    EXPECT_EQ(dialogs.last().kind, "error");
    EXPECT_EQ(dialogs.last().title, "Error");
    ASSERT_TRUE(dialogs.last().text.startsWith("Delete failed: notAllowedOnNonLeaf (66)"))
        << dialogs.last().text.toStdString();
    const QString result = dialogs.last().text.mid(QString("Delete failed: ").size());
    EXPECT_TRUE(exists(parent));
    // The child must survive too: the delete does not fall back to removing the whole subtree.
    EXPECT_TRUE(exists("CN=Child SCP," + parent));
    expect_rows({{"Delete Computer", QString::fromStdString(pc.dn), "SUCCESS"},
                 {"Delete Computer", QString::fromStdString(parent), "FAILED: " + result}});
}

TEST_F(ComputerOperationsTest, EnableAndDisableFlipOnlyTheDisabledBit) {
    const auto pc4098 = new_computer(4098);
    const auto pc4096 = new_computer(4096);
    // Disable sets the bit of value 2 and enable clears it, leaving the others alone: 4096 becomes
    // 4098 and back, 69632 becomes 69634 and back. The first four cases work in pairs on existing
    // computers, so the order matters and each computer ends as it began. The last two ask for the
    // state already present.
    struct Case {
        QString typed;
        std::string dn;
        bool enable;
        std::int64_t before, after;
    } cases[] = {
        {"FLEET-WS4096", "CN=FLEET-WS4096," + FLEET, false, 4096, 4098},
        {"fleet-ws4096$", "CN=FLEET-WS4096," + FLEET, true, 4098, 4096},
        {"FLEET-WS69632$", "CN=FLEET-WS69632," + FLEET, false, 69632, 69634},
        {"FLEET-WS69632", "CN=FLEET-WS69632," + FLEET, true, 69634, 69632},
        {pc4098.name, pc4098.dn, false, 4098, 4098},  // already disabled: written again, success
        {pc4096.name + "$", pc4096.dn, true, 4096, 4096},
    };
    std::vector<std::array<QString, 3>> rows;
    for (const auto& c : cases) {
        // The starting value is checked first, because a computer left in another state would make
        // the result below meaningless.
        ASSERT_EQ(uac_of(c.dn), c.before) << c.typed.toStdString();
        dialogs.boxes.clear();
        set_fields(c.typed);
        if (c.enable) click("btn_enable_computer");
        else click("btn_disable_computer");
        // A single box: enable and disable do not ask for confirmation.
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.last().kind, "info");
        EXPECT_EQ(dialogs.last().title, "Success");
        EXPECT_EQ(dialogs.last().text, (c.enable ? "Enabled computer: " : "Disabled computer: ") + c.typed);
        EXPECT_EQ(uac_of(c.dn), c.after) << c.typed.toStdString();
        // The log names the computer by its DN, the message by what was typed.
        rows.push_back({c.enable ? "Enable Computer" : "Disable Computer", QString::fromStdString(c.dn), "SUCCESS"});
    }
    expect_rows(rows);
}

TEST_F(ComputerOperationsTest, UnreadableAccountFlagsAreAnError) {
    // This computer can be found, but its flags cannot be read. The new value is made from the old
    // one, so without it nothing can be written.
    set_fields("FLEET-HIDDEN");
    click("btn_disable_computer");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().kind, "error");
    EXPECT_EQ(dialogs.last().title, "Error");
    EXPECT_EQ(dialogs.last().text, "Could not read the current userAccountControl value.");
    // Here a row is logged although nothing was written, because the computer had already been
    // found.
    expect_rows({{"Disable Computer", QString::fromStdString("CN=FLEET-HIDDEN," + FLEET),
                  "ERROR: Could not read the current userAccountControl value."}});
}

TEST_F(ComputerOperationsTest, RestrictionTestsTheDestinationAndTheLocation) {
    LoopbackRelay proxy(DcEnv::get().host, 389, cut_chunks_above(4000));
    find<QLineEdit>("txt_server")->setText(QString::fromStdString(proxy.address()));
    // The allowed OU is given in lower case. Messages repeat it exactly as entered, while a
    // computer placed in LAB further down is still accepted as lying inside.
    restart_with_ou_restrictions({false, {}, true, {OuRef("ou=lab,ou=fleet,dc=example,dc=com", "Lab")}});
    const QString list = "  \u2022 Lab (ou=lab,ou=fleet,dc=example,dc=com)";

    // A destination outside: refused before any connection, even for an unknown name.
    set_fields("NO-SUCH-PC", " OU=Leavers,DC=example,DC=com ");
    click("btn_move_computer");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().kind, "error");
    EXPECT_EQ(dialogs.last().title, "Not Allowed");
    EXPECT_EQ(dialogs.last().text, "Computers can only be moved within one of these OUs (see Settings tab):\n\n" +
                                       list + "\n\n'OU=Leavers,DC=example,DC=com' is outside those OUs.");
    EXPECT_EQ(proxy.accepted_connections(), 0);

    // A computer outside the allowed OUs cannot be enabled or disabled where it lies...
    const auto pc = new_computer(4096);
    for (auto op : {"btn_disable_computer", "btn_enable_computer"}) {
        dialogs.boxes.clear();
        set_fields(pc.name + "$");
        click(op);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.last().title, "Not Allowed");
        // Enable and disable quote the name as typed, dollar included, whereas the move further
        // down quotes the DN of the computer.
        EXPECT_EQ(dialogs.last().text,
                  "This tool is only allowed to enable/disable computers within one of these OUs (see Settings "
                  "tab):\n\n" +
                      list + "\n\n'" + pc.name + "$' is outside those OUs.");
        EXPECT_EQ(uac_of(pc.dn), 4096);
    }
    // This time connections were made, since only the directory can tell where a computer lies. A
    // refusal has to close them.
    EXPECT_TRUE(proxy.wait_all_closed());
    expect_rows({});

    // ...nor pulled into one: a move checks where the computer lies now.
    dialogs.boxes.clear();
    // The destination is the allowed OU itself, so only the computer's present location can cause
    // the refusal.
    set_fields(pc.name, LAB);
    click("btn_move_computer");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().title, "Not Allowed");
    EXPECT_EQ(dialogs.last().text, "Computers can only be moved within one of these OUs (see Settings tab):\n\n" +
                                       list + "\n\n'" + QString::fromStdString(pc.dn) + "' is outside those OUs.");
    EXPECT_TRUE(exists(pc.dn));
    EXPECT_TRUE(proxy.wait_all_closed());
    expect_rows({});

    // Put there by another administrator, it is disabled there.
    const std::string moved = "CN=" + pc.name.toStdString() + "," + LAB;
    // Moved through the administrator's own connection, which the tool's restriction does not
    // govern.
    ASSERT_TRUE(admin().modify_dn(pc.dn, "CN=" + pc.name.toStdString(), LAB)) << admin().result_text();
    set_fields(pc.name);
    click("btn_disable_computer");
    // The location is read afresh on each click, so the computer refused a moment ago is now
    // accepted.
    EXPECT_EQ(dialogs.last().title, "Success");
    EXPECT_EQ(uac_of(moved), 4098);

    // Delete is never restricted.
    const auto other = new_computer();
    dialogs.answers = {true};
    set_fields(other.name);
    click("btn_delete_computer");
    EXPECT_EQ(dialogs.last().title, "Success");
    EXPECT_FALSE(exists(other.dn));
}

TEST_F(ComputerOperationsTest, RestrictionWithNoAllowedOusRefusesEverythingItGoverns) {
    restart_with_ou_restrictions({false, {}, true, {}});
    // Both the computer and the destination are in LAB, yet with an empty list nothing counts as
    // inside. An empty list means nowhere, not everywhere.
    const auto pc = new_computer(4096, LAB);
    set_fields(pc.name, LAB);
    click("btn_move_computer");
    // The list of OUs is empty, so the two line breaks before it and the two after it stand
    // together.
    EXPECT_EQ(dialogs.last().text, "Computers can only be moved within one of these OUs (see Settings tab):\n\n\n\n'" +
                                       QString::fromStdString(LAB) + "' is outside those OUs.");
    click("btn_enable_computer");
    EXPECT_EQ(dialogs.last().text,
              "This tool is only allowed to enable/disable computers within one of these OUs (see Settings "
              "tab):\n\n\n\n'" +
                  pc.name + "' is outside those OUs.");
    click("btn_disable_computer");
    EXPECT_EQ(dialogs.last().title, "Not Allowed");
    // Three clicks, three refusals and not one question.
    EXPECT_EQ(dialogs.boxes.size(), 3u);
    EXPECT_EQ(uac_of(pc.dn), 4096);
    expect_rows({});
}

// The client's errors (here: the server going away in the middle of a request)
// end in an "Error" box with the message; the connection is closed.
TEST_F(ComputerOperationsTest, ClientErrorsDuringLookupAndWrite) {
    LoopbackRelay proxy(DcEnv::get().host, 389, cut_chunks_above(4000));
    find<QLineEdit>("txt_server")->setText(QString::fromStdString(proxy.address()));
    // Longer than the relay's limit of 4000, so the lookup request that carries this name gets the
    // connection cut.
    const QString long_name = QString(6000, 'X');

    // During the lookup: box, no row.
    for (auto op : {"btn_move_computer", "btn_delete_computer", "btn_enable_computer", "btn_disable_computer"}) {
        dialogs.boxes.clear();
        set_fields(long_name, LAB);
        click(op);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.last().kind, "error");
        EXPECT_EQ(dialogs.last().title, "Error");
        EXPECT_TRUE(dialogs.last().text.contains("Can't contact LDAP server")) << dialogs.last().text.toStdString();
    }
    // One cut for each of the four buttons: the errors came from the relay, and the request was
    // not sent again.
    EXPECT_EQ(proxy.cuts(), 4);
    expect_rows({});

    // During the move itself: box and an "ERROR: " row.
    const auto pc = new_computer();
    // The computer's own name is short, so the lookup passes. The long destination travels only in
    // the move request, which puts the cut after the question, in the write.
    const QString dest = "OU=" + QString(6000, 'y') + "," + QString::fromStdString(FLEET);
    dialogs.boxes.clear();
    dialogs.answers = {true};
    set_fields(pc.name, dest.toStdString());
    click("btn_move_computer");
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.last().title, "Error");
    const QString e = dialogs.last().text;
    EXPECT_TRUE(e.contains("Can't contact LDAP server")) << e.toStdString();
    // The same text stands in the box and, behind "ERROR: ", in the log. An attempted write is
    // logged even when no answer came back.
    expect_rows({{"Move Computer", QString::fromStdString(pc.dn) + " -> " + dest, "ERROR: " + e}});
    EXPECT_TRUE(exists(pc.dn));
    EXPECT_TRUE(proxy.wait_all_closed());
}

TEST_F(ComputerOperationsTest, MoveChecksWhereTheComputerLiesAndWritesToThatDn) {
    restart_with_ou_restrictions({false, {}, true, {OuRef(FLEET, "Fleet")}});
    const QString list = "  \u2022 Fleet (" + QString::fromStdString(FLEET) + ")";
    // Outside the allowed OUs: in another OU, and in the domain's Computers container.
    const auto branch = new_computer(4096, "OU=Branch,DC=example,DC=com");
    const auto computers = new_computer(4096, "CN=Computers,DC=example,DC=com");
    for (const auto* pc : {&branch, &computers}) {
        dialogs.boxes.clear();
        set_fields(pc->name, LAB);
        click("btn_move_computer");
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.last().title, "Not Allowed");
        EXPECT_EQ(dialogs.last().text, "Computers can only be moved within one of these OUs (see Settings tab):\n\n" +
                                           list + "\n\n'" + QString::fromStdString(pc->dn) + "' is outside those OUs.");
        EXPECT_TRUE(exists(pc->dn));
    }
    expect_rows({});

    // Inside, but moved out by another administrator while the question is
    // open: the move goes to the DN checked, which is gone, and the computer
    // stays where it was put.
    const auto pc = new_computer(4096, FLEET);
    const std::string rdn = "CN=" + pc.name.toStdString();
    // Runs while the question is open, which is after the lookup and the location check but before
    // the write. That is the gap in which the directory can change.
    dialogs.on_question = [&](const RecordedBox&) {
        EXPECT_TRUE(admin().modify_dn(pc.dn, rdn, "OU=Branch,DC=example,DC=com")) << admin().result_text();
    };
    dialogs.boxes.clear();
    dialogs.answers = {true};
    set_fields(pc.name, LAB);
    click("btn_move_computer");
    // Cleared because the function refers to local variables of this test, and so that a later
    // question would not repeat the move.
    dialogs.on_question = {};
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.last().title, "Error");
    // Result 32 means that the DN no longer exists. The write uses the DN that was checked and
    // does not look the name up again; a second lookup could have moved the computer out of an OU
    // that is not allowed.
    EXPECT_TRUE(dialogs.last().text.startsWith("Move failed: noSuchObject (32)")) << dialogs.last().text.toStdString();
    EXPECT_TRUE(exists(rdn + ",OU=Branch,DC=example,DC=com"));
    EXPECT_FALSE(exists(rdn + "," + LAB));
    const QString result = dialogs.last().text.mid(QString("Move failed: ").size());
    expect_rows({{"Move Computer", QString::fromStdString(pc.dn + " -> " + LAB), "FAILED: " + result}});
}

// The Move Computer and the bulk move buttons share the destination field.
TEST_F(ComputerOperationsTest, DestinationWithAControlCharacterIsRefusedBeforeConnecting) {
    LoopbackRelay proxy(DcEnv::get().host, 389, cut_chunks_above(4000));
    find<QLineEdit>("txt_server")->setText(QString::fromStdString(proxy.address()));
    // The bulk button needs at least one name, or it would stop with the warning about an empty
    // list instead.
    find<QPlainTextEdit>("txt_bulk_computers")->setPlainText("PC-ANY");
    // The message shows the control character as a backslash and two hexadecimal digits, 0x01 as
    // "\01". The second destination is put together with QChar(0) because a plain literal would
    // end at the null character.
    struct Case {
        const char* button;
        QString dest, shown, control;
    } cases[] = {
        {"btn_move_computer", "OU=Lab\x01,OU=Fleet,DC=example,DC=com", "OU=Lab\\01,OU=Fleet,DC=example,DC=com", "\\01"},
        {"btn_bulk_move_computers", QString("OU=Lab") + QChar(0) + ",OU=Fleet,DC=example,DC=com",
         "OU=Lab\\00,OU=Fleet,DC=example,DC=com", "\\00"},
    };
    for (const auto& c : cases) {
        dialogs.boxes.clear();
        // std::string keeps its length, so the null character reaches the field instead of cutting
        // the text short.
        set_fields("PC-ANY", c.dest.toStdString());
        click(c.button);
        ASSERT_EQ(dialogs.boxes.size(), 1u) << c.button;
        EXPECT_EQ(dialogs.last().kind, "error");
        EXPECT_EQ(dialogs.last().title, "Invalid DN");
        EXPECT_EQ(dialogs.last().text,
                  "'" + c.shown + "' contains a control character (" + c.control + ") and cannot be used as a DN.");
    }
    EXPECT_EQ(proxy.accepted_connections(), 0);
    // The bulk move refuses as a whole: no results window opens with a failed line for each name.
    EXPECT_TRUE(results_windows().empty());
    expect_rows({});
}
