/*
 * Runs the whole application against settings files on disk and checks what the user sees of them:
 * check boxes, OU lists, message boxes, pickers and the files written back. The tests that need
 * settings write them into data_dir before start_app(), because the program reads them at start.
 * From then on they act through widgets found by object name, and clicking a check box or removing
 * a favourite saves at once. Message boxes are recorded in dialogs, where a test reads their kind,
 * title and text.
 */
#include <QCheckBox>
#include <QListWidget>
#include <QTreeWidget>

#include "storage/ou_policy.h"
#include "support/gui_fixture.h"
#include "support/picker_support.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

class OuSettingsTest : public GuiTest {};

}  // namespace

TEST_F(OuSettingsTest, CorruptFilesGiveDefaultsOneDebugLineEachAndAreKeptAside) {
    write_file(data_dir / "ou_restrictions.json", "{not json");
    // An empty array is valid JSON but not the object that is expected, so it counts as unreadable
    // just like the broken text above.
    write_file(data_dir / "favorite_ous.json", "[]");
    start_app();
    EXPECT_FALSE(find<QCheckBox>("var_user_restrict")->isChecked());
    EXPECT_FALSE(find<QCheckBox>("var_computer_restrict")->isChecked());
    EXPECT_EQ(find<QListWidget>("lst_favorite_ous")->count(), 0);
    const std::string log = read_file(data_dir / "tavimor_debug.log");
    // Searching from the closing bracket of the time stamp means the test need not know the time
    // of the start.
    EXPECT_NE(log.find("] _load_ou_restrictions: could not read " + (data_dir / "ou_restrictions.json").string() +
                       ", using unrestricted defaults: "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("] _load_favorite_ous: could not read " + (data_dir / "favorite_ous.json").string() +
                       ", using empty list: "),
              std::string::npos);
    // Two line feeds in the whole log: one line per file and nothing else.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
    // Both kept aside unchanged before anything could be saved over them, and one box says so.
    const auto restrictions_aside = data_dir / "ou_restrictions.unreadable.json";
    const auto favorites_aside = data_dir / "favorite_ous.unreadable.json";
    EXPECT_EQ(read_file(restrictions_aside), "{not json");
    EXPECT_EQ(read_file(favorites_aside), "[]");
    // Both problems share a single box, so the user is not stopped twice at the start.
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().kind, "warning");
    EXPECT_EQ(dialogs.last().title, "Settings File Unreadable");
    const QString text = dialogs.last().text;
    // The box is checked in pieces because the reasons in brackets are not fixed; the paths of the
    // kept files are.
    const std::vector<std::string> parts = {
        "ou_restrictions.json could not be read (",           "It was kept as " + restrictions_aside.string() + ".\n",
        "OU restrictions are off until it is fixed.",         "favorite_ous.json could not be read (",
        "It was kept as " + favorites_aside.string() + ".\n", "The favourite OUs are empty until it is fixed."};
    for (const std::string& part : parts)
        EXPECT_TRUE(text.contains(QString::fromStdString(part))) << part << "\n" << text.toStdString();

    // A change in the Settings tab writes a new file beside the kept one.
    find<QCheckBox>("var_computer_restrict")->click();
    // The save goes to the normal name, which the move left free, so the kept file is still there
    // to be repaired.
    EXPECT_EQ(read_file(restrictions_aside), "{not json");
    EXPECT_NE(read_file(data_dir / "ou_restrictions.json").find("\"computer_restriction_enabled\": true"),
              std::string::npos);
}

TEST_F(OuSettingsTest, LoadedAtStartAndSavedOnRequest) {
    // The flag is written as the number 1 and the user keys are missing; both are accepted, giving
    // a ticked computer box and an empty user list.
    write_file(
        data_dir / "ou_restrictions.json",
        "{\"computer_restriction_enabled\": 1, \"computer_allowed_ous\": [{\"dn\": \"OU=W,DC=x\", \"label\": \"W\"}]}");
    start_app();
    EXPECT_TRUE(find<QCheckBox>("var_computer_restrict")->isChecked());
    ASSERT_EQ(find<QListWidget>("lst_computer_ous")->count(), 1);
    find<QCheckBox>("var_user_restrict")->click();  // saves the settings
    // The save writes the full standard form: the 1 has become true, the missing user list is an
    // empty array, and lines end in CR LF.
    EXPECT_EQ(read_file(data_dir / "ou_restrictions.json"),
              "{\r\n  \"user_restriction_enabled\": true,\r\n  \"user_allowed_ous\": [],\r\n"
              "  \"computer_restriction_enabled\": true,\r\n  \"computer_allowed_ous\": [\r\n    {\r\n"
              "      \"dn\": \"OU=W,DC=x\",\r\n      \"label\": \"W\"\r\n    }\r\n  ]\r\n}");
}

TEST_F(OuSettingsTest, FailedSaveShowsTheErrorAndKeepsValues) {
    write_file(
        data_dir / "favorite_ous.json",
        "{\"favorite_ous\": [{\"dn\": \"OU=A,DC=x\", \"label\": \"A\"}, {\"dn\": \"OU=B,DC=x\", \"label\": \"B\"}]}");
    start_app();
    // A folder that occupies the .tmp name next to the favourites file is what makes the coming
    // save fail. It is created after the start, so loading is not affected.
    std::filesystem::create_directory(data_dir / "favorite_ous.json.tmp");
    // Removing a favourite saves the list; the save fails.
    QListWidget* list = find<QListWidget>("lst_favorite_ous");
    ASSERT_EQ(list->count(), 2);
    // Selects B, the second of the two favourites; A stays.
    list->item(1)->setSelected(true);
    click("btn_remove_favorite_ou");
    // The failure is reported, but the removal is not undone: the picker opened next offers one
    // entry, not two.
    EXPECT_EQ(dialogs.last().title, "Error");
    EXPECT_TRUE(dialogs.last().text.startsWith("Could not save favorites: "));
    // The quick-pick offers what the program holds now.
    click("btn_favorite_dest_ou");
    QDialog* pick = open_picker();
    ASSERT_NE(pick, nullptr);
    EXPECT_EQ(pick->findChild<QListWidget*>("lst_favorites")->count(), 1);
    pick->close();
}

// Without restrictions, a destination OU is browsed from the Base DN.
TEST_F(OuSettingsTest, DomainScopeNeedsABaseDn) {
    start_app();
    fill_connection();
    // Blanks alone count as no Base DN, so a warning appears and no picker opens.
    find<QLineEdit>("txt_basedn")->setText("  ");
    click("btn_browse_dest_ou");
    EXPECT_EQ(open_picker(), nullptr);
    EXPECT_EQ(dialogs.last().title, "Warning");
    EXPECT_EQ(dialogs.last().text, "Enter a Base DN first.");
    // The blanks around the DN are trimmed before it becomes the root, as the item's data below
    // shows.
    find<QLineEdit>("txt_basedn")->setText(" OU=Staff,DC=x ");
    click("btn_browse_dest_ou");
    QDialog* picker = open_picker();
    ASSERT_NE(picker, nullptr);
    auto* tree = picker->findChild<QTreeWidget*>("tree_ous");
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    // The DN is kept as data under UserRole, apart from the visible text. For the root both are
    // the same.
    EXPECT_EQ(tree->topLevelItem(0)->data(0, Qt::UserRole).toString(), "OU=Staff,DC=x");
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "OU=Staff,DC=x");
    picker->close();
}

TEST_F(OuSettingsTest, EntriesWithControlCharactersAreNamedAtStartAndNeverUsed) {
    const std::string restrictions =
        "{\"user_restriction_enabled\": true, \"user_allowed_ous\": [{\"dn\": \"OU=A\\u0000,DC=x\", \"label\": "
        "\"A\"}, {\"dn\": \"OU=B,DC=x\", \"label\": \"B\"}]}";
    write_file(data_dir / "ou_restrictions.json", restrictions);
    write_file(data_dir / "favorite_ous.json",
               "{\"favorite_ous\": [{\"dn\": \"OU=F\\r,DC=x\", \"label\": \"F\"}, {\"dn\": \"OU=G,DC=x\", "
               "\"label\": \"G\"}]}");
    start_app();
    // Each file has one bad entry, yet there is one box with a section per file.
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().kind, "warning");
    EXPECT_EQ(dialogs.last().title, "Invalid DN");
    // The carriage return in the favourite is shown as \0D, which keeps it visible in the message.
    EXPECT_EQ(dialogs.last().text,
              "These OUs in ou_restrictions.json are not used, because their DN holds a control character (shown as "
              "\\XX):\n  \u2022 A (OU=A\\00,DC=x)\n\nThese OUs in favorite_ous.json are not used, because their DN "
              "holds a control character (shown as \\XX):\n  \u2022 F (OU=F\\0D,DC=x)\n\nThey stay in the file "
              "unchanged. Correct or remove them there and restart Tavimor.");
    const std::string log = read_file(data_dir / "tavimor_debug.log");
    EXPECT_NE(log.find("] _load_ou_restrictions: left out an OU whose DN holds a control character: OU=A\\00,DC=x"),
              std::string::npos)
        << log;

    // Neither listed nor offered.
    ASSERT_EQ(find<QListWidget>("lst_user_ous")->count(), 1);
    EXPECT_TRUE(find<QListWidget>("lst_user_ous")->item(0)->text().contains("OU=B,DC=x"));
    ASSERT_EQ(find<QListWidget>("lst_favorite_ous")->count(), 1);
    click("btn_favorite_dest_ou");
    QDialog* pick = open_picker();
    ASSERT_NE(pick, nullptr);
    EXPECT_EQ(pick->findChild<QListWidget*>("lst_favorites")->count(), 1);
    pick->close();

    // A change in the Settings tab keeps the entry in the file, in its place.
    find<QCheckBox>("var_computer_restrict")->click();
    // Reads the file directly instead of through the policy, so the entry that the policy leaves
    // out is still visible here.
    const auto saved = load_ou_restrictions_file(data_dir / "ou_restrictions.json");
    ASSERT_EQ(saved.user_allowed_ous.size(), 2u);
    // The length has to be given: "OU=A", NUL and ",DC=x" make 4 + 1 + 5 = 10 characters, and
    // without it the string would end at the NUL as "OU=A".
    EXPECT_EQ(saved.user_allowed_ous[0].dn, std::string("OU=A\0,DC=x", 10));
    EXPECT_EQ(saved.user_allowed_ous[1].dn, "OU=B,DC=x");
    // Shows that the click really was saved, so the kept entry comes from a rewritten file and not
    // from the untouched one.
    EXPECT_TRUE(saved.computer_restriction_enabled);
}
