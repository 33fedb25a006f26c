// The Settings tab and the ★ quick-pick.
#include <QAccessible>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <fstream>

#include "storage/audit_settings.h"
#include "storage/ou_settings.h"
#include "support/gui_fixture.h"
#include "support/picker_support.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// Tests compare this text with ==, so every space and line break counts. The pieces are joined as
// they stand, which is why each one ends with a space where the sentence goes on.
const QString USER_WARNING =
    "You've enabled the Users & Groups restriction, but haven't added any allowed OUs yet. Until you add at least "
    "one, this will block every Move User / Enable / Disable Account action.\n\nUse \"Add OU...\" below to add at "
    "least one.";
const QString COMPUTER_WARNING =
    "You've enabled the Computers restriction, but haven't added any allowed OUs yet. Until you add at least one, "
    "this will block every Move Computer / Enable / Disable Computer action.\n\nUse \"Add OU...\" below to add at "
    "least one.";

// Tests work the window through its object names, as an operator would, and then read the settings
// files at test_paths() to see what was really saved. Recorded message boxes collect in `dialogs`,
// so a test clears them before a step whose boxes it wants to count.
class SettingsTabTest : public GuiTest {
protected:
    // The window is already up when a test body begins. A test that needs its own settings file at
    // start-up must take the app down, write the file and call start_app() again.
    void SetUp() override { start_app(); }
    // Also serves to detect a save: a test deletes the file, does something, and looks whether the
    // file has come back.
    bool restrictions_file_exists() const { return std::filesystem::exists(test_paths().ou_restrictions_file); }
    // Read from disk and not from the window, so a change that shows on screen but was not saved
    // fails the test.
    OuRestrictions saved_restrictions() const { return load_ou_restrictions_file(test_paths().ou_restrictions_file); }
    std::vector<OuRef> saved_favorites() const { return load_favorite_ous_file(test_paths().favorite_ous_file); }
    // Presses `add_button`, picks the node with `dn` in the OU picker that opens.
    void add_through_picker(const char* add_button, const std::string& dn) {
        // The picker works from the connection fields, so tests fill these in first. A failed
        // ASSERT in here ends only this helper; the calling test runs on, with the failure
        // recorded.
        click(add_button);
        QDialog* w = open_picker();
        ASSERT_NE(w, nullptr);
        auto* tree = w->findChild<QTreeWidget*>("tree_ous");
        QTreeWidgetItem* item = node_with_dn(tree, QString::fromStdString(dn));
        ASSERT_NE(item, nullptr) << dn;
        tree->setCurrentItem(item);
        press(w, "btn_select");
        // Tests call this helper several times in a row, and each call looks up the open picker
        // afresh, so the closed one is dealt with before returning.
        flush_closed_windows();
    }
};

}  // namespace

TEST_F(SettingsTabTest, StartsFromTheLoadedSettings) {
    // The files must be written between the two runs: start_app() is what loads them, and the
    // window from SetUp() has already started without them.
    app.reset();
    window.reset();
    // The two switches get opposite values and the two lists different OUs, so mixing up users and
    // computers would show. B stands before A to prove that the file's order is kept and not
    // sorted.
    replace_file_atomically(
        test_paths().ou_restrictions_file,
        ou_restrictions_json(
            {false, {OuRef("OU=B,DC=x", "B"), OuRef("OU=A,DC=x", "A")}, true, {OuRef("OU=C,DC=x", "C")}}));
    replace_file_atomically(test_paths().favorite_ous_file, favorite_ous_json({OuRef("OU=F,DC=x", "Fav")}));
    start_app();
    EXPECT_FALSE(find<QCheckBox>("var_user_restrict")->isChecked());
    EXPECT_TRUE(find<QCheckBox>("var_computer_restrict")->isChecked());
    // A line is the label, two spaces and the DN in brackets: label "B" with OU=B,DC=x gives "B
    // (OU=B,DC=x)".
    EXPECT_EQ(lines_of(find<QListWidget>("lst_user_ous")), QStringList({"B  (OU=B,DC=x)", "A  (OU=A,DC=x)"}));
    EXPECT_EQ(lines_of(find<QListWidget>("lst_computer_ous")), QStringList({"C  (OU=C,DC=x)"}));
    EXPECT_EQ(lines_of(find<QListWidget>("lst_favorite_ous")), QStringList({"Fav  (OU=F,DC=x)"}));
    EXPECT_EQ(find<QCheckBox>("var_user_restrict")->text(),
              "Restrict Move User / Enable / Disable Account to specific OUs");
    EXPECT_EQ(find<QCheckBox>("var_computer_restrict")->text(),
              "Restrict Move Computer / Enable / Disable Computer to specific OUs");
    EXPECT_TRUE(find<QLabel>("lbl_settings_intro")->text().startsWith("Restrict which OUs"));
    EXPECT_EQ(find<QLabel>("lbl_favorites_hint")->text(),
              "Shows up as a \u2605 quick-pick button next to every Destination OU field.");
    // A single & in a Qt title marks a shortcut key, so a visible ampersand is written as two.
    // title() gives back the raw text with both.
    EXPECT_EQ(find<QGroupBox>("frm_user_restriction")->title(), " Users && Groups ");
    // Only the current page of a tab widget is visible, so the Settings tab is brought to the
    // front for the screenshot.
    find<QTabWidget>("notebook")->setCurrentWidget(find("tab_settings"));
    window->show();
    screenshot(window.get(), "settings_tab");
}

// Audit events for the system log: off until the operator switches them on,
// saved at once, and in force again after a restart.
TEST_F(SettingsTabTest, SystemLogChoiceIsOffAtFirstAndKept) {
    const auto file = test_paths().audit_settings_file;
    auto* box = find<QCheckBox>("var_system_log");
    EXPECT_EQ(box->text(), "Also send audit events to the system log");
    EXPECT_FALSE(box->isChecked());
    // No file exists until the first change, so the unticked box is the built-in default and not a
    // loaded value.
    EXPECT_FALSE(std::filesystem::exists(file));

    box->click();
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(load_system_log_setting(file));
    // From here on the box is looked up anew each time, because `box` belongs to the window from
    // before the restart.
    restart_app();
    EXPECT_TRUE(find<QCheckBox>("var_system_log")->isChecked());

    // The keyboard and assistive technology toggle without a click.
    find<QCheckBox>("var_system_log")->toggle();
    // toggle() emits toggled() but not clicked(), so this fails if saving is tied to clicked()
    // alone.
    EXPECT_FALSE(load_system_log_setting(file));
    restart_app();
    EXPECT_FALSE(find<QCheckBox>("var_system_log")->isChecked());

    // A file that cannot be written: the "Error" box, and the choice holds
    // for this run all the same.
    std::filesystem::remove(file);
    // The path itself becomes a directory with something inside, so a file can neither be opened
    // there nor renamed over it. The old file has to go first, since no directory can be made
    // beneath a regular file.
    std::filesystem::create_directories(file / "in-the-way");
    find<QCheckBox>("var_system_log")->click();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().kind, "error");
    EXPECT_EQ(dialogs.last().title, "Error");
    EXPECT_TRUE(dialogs.last().text.startsWith("Could not save settings: ")) << dialogs.last().text.toStdString();
    // A failed save does not put the box back: the operator's choice stands although the file
    // could not take it.
    EXPECT_TRUE(find<QCheckBox>("var_system_log")->isChecked());
}

TEST_F(SettingsTabTest, SwitchingOnWithAnEmptyListWarnsAndStaysOn) {
    find<QCheckBox>("var_user_restrict")->click();
    // Has to be an ASSERT: last() is read next and needs a box to be there.
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().kind, "warning");
    EXPECT_EQ(dialogs.last().title, "No OUs Configured");
    EXPECT_EQ(dialogs.last().text, USER_WARNING);
    // The warning only informs. The switch stays on and is saved with an empty list, which blocks
    // the actions the text names.
    EXPECT_TRUE(find<QCheckBox>("var_user_restrict")->isChecked());
    EXPECT_TRUE(saved_restrictions().user_restriction_enabled);

    // Either box warns again about every switched-on empty list.
    dialogs.boxes.clear();
    find<QCheckBox>("var_computer_restrict")->click();
    // Both switches are now on and both lists empty, so one click brings two boxes, the user one
    // first.
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[0].text, USER_WARNING);
    EXPECT_EQ(dialogs.boxes[1].text, COMPUTER_WARNING);
    dialogs.boxes.clear();
    // Switching the computer box off still warns about users, because each change checks both
    // restrictions. Only the user one is still on with an empty list, hence one box.
    find<QCheckBox>("var_computer_restrict")->click();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().text, USER_WARNING);
    EXPECT_FALSE(find<QCheckBox>("var_computer_restrict")->isChecked());
    const auto saved = saved_restrictions();
    EXPECT_TRUE(saved.user_restriction_enabled);
    EXPECT_FALSE(saved.computer_restriction_enabled);

    // With an OU listed the switch is quiet.
    fill_connection();
    // Only the computer list gets an OU. The user list stays empty, so the user switch must go off
    // below, or its warning would come up again on the next click.
    add_through_picker("btn_add_computer_ou", ALPHA);
    find<QCheckBox>("var_user_restrict")->click();  // off
    dialogs.boxes.clear();
    find<QCheckBox>("var_computer_restrict")->click();
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(saved_restrictions().computer_restriction_enabled);
}

// Assistive technology switches a box with its Toggle action, not a click:
// the change is saved and warned about all the same.
TEST_F(SettingsTabTest, ToggleActionSavesAndWarnsLikeAClick) {
    // `saved` is a pointer to a member, so the same loop body can check a different flag of
    // OuRestrictions for each box.
    const struct {
        const char* box;
        const QString& warning;
        bool OuRestrictions::*saved;
    } cases[] = {
        {"var_user_restrict", USER_WARNING, &OuRestrictions::user_restriction_enabled},
        {"var_computer_restrict", COMPUTER_WARNING, &OuRestrictions::computer_restriction_enabled},
    };
    for (const auto& c : cases) {
        QAccessibleInterface* box = QAccessible::queryAccessibleInterface(find<QCheckBox>(c.box));
        ASSERT_NE(box, nullptr);
        ASSERT_NE(box->actionInterface(), nullptr);
        // Makes sure the action is really offered, so that the doAction() calls below have
        // something to carry out.
        ASSERT_TRUE(box->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));

        dialogs.boxes.clear();
        box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        EXPECT_TRUE(find<QCheckBox>(c.box)->isChecked()) << c.box;
        ASSERT_EQ(dialogs.boxes.size(), 1u) << c.box;
        EXPECT_EQ(dialogs.last().title, "No OUs Configured");
        EXPECT_EQ(dialogs.last().text, c.warning);
        ASSERT_TRUE(restrictions_file_exists());
        EXPECT_TRUE(saved_restrictions().*c.saved) << c.box;

        // The second toggle also prepares the next round: were the user restriction left on with
        // its empty list, the computer box would bring two warnings and not the one expected.
        dialogs.boxes.clear();
        box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        EXPECT_TRUE(dialogs.boxes.empty()) << c.box;
        EXPECT_FALSE(saved_restrictions().*c.saved) << c.box;
    }
}

// The boxes are set from the file at start-up: that is no change to save or warn about.
TEST_F(SettingsTabTest, LoadedStateNeitherWarnsNorSaves) {
    app.reset();
    window.reset();
    // The text has no OU lists and gives the computer switch as 1, which must count as on. It is
    // compared byte for byte at the end, so a save in any other form is noticed.
    const std::string text = R"({"user_restriction_enabled": true, "computer_restriction_enabled": 1})";
    // The unnamed stream is closed at the end of this statement, so the whole text is on disk
    // before start_app() reads it.
    std::ofstream(test_paths().ou_restrictions_file, std::ios::binary) << text;
    dialogs.boxes.clear();
    start_app();
    EXPECT_TRUE(find<QCheckBox>("var_user_restrict")->isChecked());
    EXPECT_TRUE(find<QCheckBox>("var_computer_restrict")->isChecked());
    // Boxes with other titles are let through; only the empty-list warning is ruled out, though
    // both restrictions are on without any OU.
    for (const auto& box : dialogs.boxes) EXPECT_NE(box.title, "No OUs Configured") << box.text.toStdString();
    std::ifstream in(test_paths().ou_restrictions_file, std::ios::binary);
    // The empty braces make a default iterator, which stands for the end of the stream, so the
    // whole file is read.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), text);
}

TEST_F(SettingsTabTest, AddAndRemoveRestrictionOus) {
    // The user restriction on does not narrow the picker of Add OU...
    app.reset();
    window.reset();
    replace_file_atomically(
        test_paths().ou_restrictions_file,
        ou_restrictions_json({true, {OuRef("ou=alpha,ou=pickers,dc=example,dc=com", "alpha")}, false, {}}));
    start_app();
    std::filesystem::remove(test_paths().ou_restrictions_file);  // so that any save shows
    fill_connection();
    // DNs are compared without regard to letter case, so this counts as a duplicate. It is dropped
    // silently: no box, no second line and no save.
    add_through_picker("btn_add_user_ou", ALPHA);  // the same DN in other letter case
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(lines_of(find<QListWidget>("lst_user_ous")).size(), 1);
    EXPECT_FALSE(restrictions_file_exists());

    // The one allowed OU is alpha, so picking the root works only because the picker shows the
    // whole tree.
    add_through_picker("btn_add_user_ou", BASE);  // the root: labelled with the Base DN
    add_through_picker("btn_add_computer_ou", ALPHA);
    // The first entry keeps the spelling from the file, not that of the later pick, and new ones
    // go to the end. The two lists are independent: ALPHA may stand in both.
    EXPECT_EQ(
        lines_of(find<QListWidget>("lst_user_ous")),
        QStringList({"alpha  (ou=alpha,ou=pickers,dc=example,dc=com)", "DC=example,DC=com  (DC=example,DC=com)"}));
    EXPECT_EQ(lines_of(find<QListWidget>("lst_computer_ous")),
              QStringList({"Alpha  (" + QString::fromStdString(ALPHA) + ")"}));
    auto saved = saved_restrictions();
    ASSERT_EQ(saved.user_allowed_ous.size(), 2u);
    EXPECT_EQ(saved.user_allowed_ous[1].label, BASE);
    ASSERT_EQ(saved.computer_allowed_ous.size(), 1u);

    // Remove Selected with nothing selected: nothing changes, nothing is saved.
    std::filesystem::remove(test_paths().ou_restrictions_file);
    // In Qt this leaves the current item alone and drops only the selection, which is what the
    // button is meant to go by.
    find<QListWidget>("lst_user_ous")->clearSelection();
    click("btn_remove_user_ou");
    EXPECT_EQ(lines_of(find<QListWidget>("lst_user_ous")).size(), 2);
    EXPECT_FALSE(restrictions_file_exists());

    find<QListWidget>("lst_user_ous")->setCurrentRow(0);
    click("btn_remove_user_ou");
    EXPECT_EQ(lines_of(find<QListWidget>("lst_user_ous")), QStringList({"DC=example,DC=com  (DC=example,DC=com)"}));
    saved = saved_restrictions();
    ASSERT_EQ(saved.user_allowed_ous.size(), 1u);
    EXPECT_EQ(saved.user_allowed_ous[0].dn, BASE);
    // The file was deleted above, so finding the computer OU here shows that removing a user OU
    // writes both lists and not just the changed one.
    EXPECT_EQ(saved.computer_allowed_ous.size(), 1u);
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(SettingsTabTest, AddOuNeedsABaseDn) {
    find<QLineEdit>("txt_basedn")->clear();
    click("btn_add_favorite_ou");
    // The check comes before the picker opens, so the operator gets the message and no empty tree.
    EXPECT_EQ(open_picker(), nullptr);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().text, "Enter a Base DN first.");
}

TEST_F(SettingsTabTest, FavoritesAndTheQuickPick) {
    // The quick-pick of the Computer tab's Destination OU.
    QLineEdit* target = find<QLineEdit>("txt_dest_ou");
    // Text typed beforehand shows whether a step that must not choose anything touches the field.
    target->setText("OU=Typed,DC=example,DC=com");

    // Without favorites the button explains where to add them and opens no list at all.
    click("btn_favorite_dest_ou");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().kind, "info");
    EXPECT_EQ(dialogs.last().title, "No Favorites Yet");
    EXPECT_EQ(dialogs.last().text, "No favorite OUs saved yet. Add some from the Settings tab.");
    EXPECT_EQ(open_picker(), nullptr);

    fill_connection();
    add_through_picker("btn_add_favorite_ou", ALPHA);
    add_through_picker("btn_add_favorite_ou", PICKERS);
    add_through_picker("btn_add_favorite_ou", PICKERS);  // already there: ignored
    EXPECT_EQ(lines_of(find<QListWidget>("lst_favorite_ous")),
              QStringList({"Alpha  (" + QString::fromStdString(ALPHA) + ")",
                           "Pickers  (" + QString::fromStdString(PICKERS) + ")"}));
    // Three picks, two entries: the repeated one reached neither the list nor the file.
    ASSERT_EQ(saved_favorites().size(), 2u);

    click("btn_favorite_dest_ou");
    QDialog* w = open_picker();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), "Favorite OUs");
    EXPECT_EQ(w->size(), QSize(360, 260));
    EXPECT_EQ(w->windowModality(), Qt::ApplicationModal);
    auto* list = w->findChild<QListWidget*>("lst_favorites");
    EXPECT_EQ(lines_of(list), lines_of(find<QListWidget>("lst_favorite_ous")));
    screenshot(w, "favorites_quick_pick");
    press(w, "btn_select");  // nothing chosen: stays open, field untouched
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(target->text(), "OU=Typed,DC=example,DC=com");
    // Rows count from 0, so row 1 is Pickers. A double click chooses and closes in one go, without
    // Select.
    double_click(list, 1);
    EXPECT_EQ(target->text().toStdString(), PICKERS);
    EXPECT_FALSE(w->isVisible());
    flush_closed_windows();

    click("btn_favorite_dest_ou");
    // Row 0 is Alpha while the field holds Pickers, so a Cancel that took the selection over would
    // change the text.
    open_picker()->findChild<QListWidget*>("lst_favorites")->setCurrentRow(0);
    press(open_picker(), "btn_cancel");
    EXPECT_EQ(target->text().toStdString(), PICKERS);
    flush_closed_windows();

    find<QListWidget>("lst_favorite_ous")->setCurrentRow(0);
    click("btn_remove_favorite_ou");
    ASSERT_EQ(saved_favorites().size(), 1u);
    EXPECT_EQ(saved_favorites()[0].dn, PICKERS);
}

// The ★ buttons of the panels fill their own Destination OU field.
TEST_F(SettingsTabTest, StarButtonsFillTheirFields) {
    app.reset();
    window.reset();
    // With a single favorite, row 0 is ALPHA in every picker opened below.
    replace_file_atomically(test_paths().favorite_ous_file, favorite_ous_json({OuRef(ALPHA, "Alpha")}));
    start_app();
    struct Case {
        const char* button;
        const char* name;  // the field
    } cases[] = {
        {"btn_fav_user_dest_ou", "txt_user_dest_ou"},
        {"btn_favorite_dest_ou", "txt_dest_ou"},
        {"btn_fav_newuser_ou", "txt_newuser_ou"},
    };
    for (const auto& c : cases) {
        // Each field starts with an old value, which the pick must replace and not add to.
        find<QLineEdit>(c.name)->setText("OU=Old,DC=x");
        click(c.button);
        ASSERT_NE(open_picker(), nullptr) << c.name;
        open_picker()->findChild<QListWidget*>("lst_favorites")->setCurrentRow(0);
        press(open_picker(), "btn_select");
        EXPECT_EQ(find<QLineEdit>(c.name)->text().toStdString(), ALPHA) << c.name;
        flush_closed_windows();
    }
}

TEST_F(SettingsTabTest, PickedOuWithAControlCharacterIsNotAdded) {
    // The picker's root is the Base DN as typed; the directory itself writes
    // such characters escaped ("\0A"), so only a typed one can hold them.
    fill_connection();
    // The \x7F has to end the literal, since a hex escape takes in every hex digit that follows
    // it.
    const std::string base = "DC=example,DC=com\x7F";
    find<QLineEdit>("txt_basedn")->setText(QString::fromStdString(base));
    // One restriction list and the favorites are both tried, as each saves to a file of its own.
    for (const char* add : {"btn_add_user_ou", "btn_add_favorite_ou"}) {
        add_through_picker(add, base);
        ASSERT_FALSE(dialogs.boxes.empty()) << add;
        EXPECT_EQ(dialogs.last().kind, "error");
        EXPECT_EQ(dialogs.last().title, "Invalid DN");
        // The message shows the character as a backslash and two hex digits, so the operator can
        // see what is otherwise invisible. The doubled backslash is only C++ spelling.
        EXPECT_EQ(dialogs.last().text,
                  "'DC=example,DC=com\\7F' contains a control character (\\7F) and cannot be used as a DN.");
        dialogs.boxes.clear();
    }
    EXPECT_EQ(find<QListWidget>("lst_user_ous")->count(), 0);
    EXPECT_EQ(find<QListWidget>("lst_favorite_ous")->count(), 0);
    // Neither file existed at the start, so their absence proves that the refused OU caused no
    // save.
    EXPECT_FALSE(restrictions_file_exists());
    EXPECT_FALSE(std::filesystem::exists(test_paths().favorite_ous_file));
}
