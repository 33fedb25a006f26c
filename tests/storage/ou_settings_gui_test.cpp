#include "support/gui_fixture.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

class OuSettingsTest : public GuiTest {};

}  // namespace

TEST_F(OuSettingsTest, CorruptFilesGiveDefaultsOneDebugLineEachAndStayUntouched) {
    write_file(data_dir / "ou_restrictions.json", "{not json");
    write_file(data_dir / "favorite_ous.json", "[]");
    start_app();
    EXPECT_FALSE(app->user_restriction_enabled);
    EXPECT_FALSE(app->computer_restriction_enabled);
    EXPECT_TRUE(app->favorite_ous.empty());
    const std::string log = read_file(data_dir / "tavimor_debug.log");
    EXPECT_NE(log.find("] _load_ou_restrictions: could not read " + (data_dir / "ou_restrictions.json").string() +
                       ", using unrestricted defaults: "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("] _load_favorite_ous: could not read " + (data_dir / "favorite_ous.json").string() +
                       ", using empty list: "),
              std::string::npos);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
    EXPECT_EQ(read_file(data_dir / "ou_restrictions.json"), "{not json");
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(OuSettingsTest, LoadedAtStartAndSavedOnRequest) {
    write_file(data_dir / "ou_restrictions.json",
               "{\"computer_restriction_enabled\": 1, \"computer_allowed_ous\": [{\"dn\": \"OU=W,DC=x\", \"label\": \"W\"}]}");
    start_app();
    EXPECT_TRUE(app->computer_restriction_enabled);
    ASSERT_EQ(app->computer_allowed_ous.size(), 1u);
    app->user_restriction_enabled = true;
    app->_save_ou_restrictions();
    EXPECT_EQ(read_file(data_dir / "ou_restrictions.json"),
              "{\r\n  \"user_restriction_enabled\": true,\r\n  \"user_allowed_ous\": [],\r\n"
              "  \"computer_restriction_enabled\": true,\r\n  \"computer_allowed_ous\": [\r\n    {\r\n"
              "      \"dn\": \"OU=W,DC=x\",\r\n      \"label\": \"W\"\r\n    }\r\n  ]\r\n}");
}

TEST_F(OuSettingsTest, FailedSaveShowsTheErrorAndKeepsValues) {
    start_app();
    std::filesystem::create_directory(data_dir / "favorite_ous.json.tmp");
    app->favorite_ous.push_back(OuRef("OU=A,DC=x", "A"));
    app->_save_favorite_ous();
    EXPECT_EQ(dialogs.last().title, "Error");
    EXPECT_TRUE(dialogs.last().text.startsWith("Could not save favorites: "));
    EXPECT_EQ(app->favorite_ous.size(), 1u);
}

TEST_F(OuSettingsTest, DomainScopeNeedsABaseDn) {
    start_app();
    find<QLineEdit>("txt_basedn")->setText("  ");
    EXPECT_EQ(app->_current_domain_scope(), std::nullopt);
    EXPECT_EQ(dialogs.last().title, "Warning");
    EXPECT_EQ(dialogs.last().text, "Enter a Base DN first.");
    find<QLineEdit>("txt_basedn")->setText(" OU=Staff,DC=x ");
    auto scope = app->_current_domain_scope();
    ASSERT_TRUE(scope.has_value());
    ASSERT_EQ(scope->size(), 1u);
    EXPECT_EQ(scope->front().dn, "OU=Staff,DC=x");
    EXPECT_EQ(scope->front().label, "OU=Staff,DC=x");
}
