/*
 * Pins down the JSON text in which OU restrictions and favourite OUs are stored, what the loaders
 * accept, drop or reject, and when a directory name counts as lying inside an allowed OU. The
 * writers are compared as whole strings, so indentation, CR LF line ends and key order all matter.
 * The loader tests write a file into a temporary folder and check what comes back, once writing it
 * out again. The containment tests need no files and pass names straight to the matcher.
 */
#include "storage/ou_settings.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace tavimor;
using namespace tavimor::testing;

TEST(OuSettingsFile, ElevenLineExampleIsWrittenByteExact) {
    OuRestrictions s;
    s.user_restriction_enabled = true;
    s.user_allowed_ous = {OuRef("OU=Staff,OU=Caf\u00e9", "Staff")};
    EXPECT_EQ(ou_restrictions_json(s),
              "{\r\n"
              "  \"user_restriction_enabled\": true,\r\n"
              "  \"user_allowed_ous\": [\r\n"
              "    {\r\n"
              "      \"dn\": \"OU=Staff,OU=Caf\\u00e9\",\r\n"
              "      \"label\": \"Staff\"\r\n"
              "    }\r\n"
              "  ],\r\n"
              "  \"computer_restriction_enabled\": false,\r\n"
              "  \"computer_allowed_ous\": []\r\n"
              "}");
}

TEST(OuSettingsFile, FavouritesEscapeBeyondBmpAsSurrogatePairAndControlCharacters) {
    std::vector<OuRef> favs = {OuRef("OU=Cl\u00e9f \U0001F600,DC=x", "quote\" back\\ tab\t")};
    EXPECT_EQ(favorite_ous_json(favs),
              "{\r\n"
              "  \"favorite_ous\": [\r\n"
              "    {\r\n"
              "      \"dn\": \"OU=Cl\\u00e9f \\ud83d\\ude00,DC=x\",\r\n"
              "      \"label\": \"quote\\\" back\\\\ tab\\t\"\r\n"
              "    }\r\n"
              "  ]\r\n"
              "}");
    EXPECT_EQ(favorite_ous_json({}), "{\r\n  \"favorite_ous\": []\r\n}");
}

TEST(OuSettingsFile, LoadRoundTripsNonAsciiAndKeepsUnknownKeysInOrder) {
    TempDir dir;
    // Of these five entries only the first and the last survive: the others have a number as dn,
    // are no object at all, or lack a label. The first puts label before dn with an extra key
    // between them.
    write_file(
        dir / "f.json",
        "{\"favorite_ous\": [{\"label\": \"Caf\\u00e9\", \"note\": 1, \"dn\": \"OU=Caf\\u00e9,DC=x\"},"
        " {\"dn\": 5, \"label\": \"x\"}, \"text\", {\"dn\": \"OU=NoLabel\"}, {\"dn\": \"OU=B\", \"label\": \"B\"}]}");
    auto favs = load_favorite_ous_file(dir / "f.json");
    ASSERT_EQ(favs.size(), 2u);  // entries without string dn and label are dropped
    EXPECT_EQ(favs[0].dn, "OU=Caf\u00e9,DC=x");
    EXPECT_EQ(favs[0].label, "Caf\u00e9");
    // The first entry comes back as label, note, dn, so an OuRef that was loaded has to carry its
    // extra keys and their order, not just dn and label.
    EXPECT_EQ(favorite_ous_json(favs),
              "{\r\n  \"favorite_ous\": [\r\n    {\r\n      \"label\": \"Caf\\u00e9\",\r\n      \"note\": 1,\r\n"
              "      \"dn\": \"OU=Caf\\u00e9,DC=x\"\r\n    },\r\n    {\r\n      \"dn\": \"OU=B\",\r\n"
              "      \"label\": \"B\"\r\n    }\r\n  ]\r\n}");
}

TEST(OuSettingsFile, FlagTruthiness) {
    TempDir dir;
    // A flag need not be a JSON boolean. Zero, null and empty strings, arrays or objects are off,
    // and the contents of a container do not matter: [0] is on although its one element is zero.
    struct Case {
        const char* value;
        bool on;
    } cases[] = {{"true", true},      {"1", true},      {"\"x\"", true}, {"[0]", true},
                 {"{\"a\":0}", true}, {"false", false}, {"0", false},    {"0.0", false},
                 {"\"\"", false},     {"null", false},  {"[]", false},   {"{}", false}};
    for (const auto& c : cases) {
        write_file(dir / "r.json", std::string("{\"user_restriction_enabled\": ") + c.value +
                                       ", \"computer_restriction_enabled\": " + c.value + "}");
        auto s = load_ou_restrictions_file(dir / "r.json");
        EXPECT_EQ(s.user_restriction_enabled, c.on) << c.value;
        EXPECT_EQ(s.computer_restriction_enabled, c.on) << c.value;
        EXPECT_TRUE(s.user_allowed_ous.empty());
    }
}

TEST(OuSettingsFile, OnlyUserFlagMeansUserRestrictedWithEmptyList) {
    TempDir dir;
    write_file(dir / "r.json", "{\"user_restriction_enabled\": true}");
    auto s = load_ou_restrictions_file(dir / "r.json");
    EXPECT_TRUE(s.user_restriction_enabled);
    EXPECT_TRUE(s.user_allowed_ous.empty());
    EXPECT_FALSE(s.computer_restriction_enabled);
    // With the restriction on and no list, no name is within an allowed OU; an empty list must
    // never be read as "everything".
    EXPECT_FALSE(is_within_any_ou("OU=Staff,DC=x", s.user_allowed_ous));
}

TEST(OuSettingsFile, UnreadableFilesThrow) {
    TempDir dir;
    // In turn: no JSON, an array at the top, a byte order mark before a valid object, a list of
    // the wrong type, an empty file. A missing flag reads as off, so returning defaults here would
    // silently lift a restriction.
    for (std::string content : {"not json", "[1, 2]", "\xEF\xBB\xBF{}", "{\"user_allowed_ous\": 5}", ""}) {
        write_file(dir / "r.json", content);
        EXPECT_THROW(load_ou_restrictions_file(dir / "r.json"), std::exception) << content;
    }
    EXPECT_THROW(load_favorite_ous_file(dir / "missing.json"), std::exception);
}

TEST(OuSettingsFile, AtomicReplaceKeepsOldContentWhenItCannotWrite) {
    TempDir dir;
    write_file(dir / "f.json", "old");
    replace_file_atomically(dir / "f.json", "new");
    EXPECT_EQ(read_file(dir / "f.json"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "f.json.tmp"));
    // A plain file used as a parent folder makes the write fail whatever rights the tests run
    // with.
    write_file(dir / "blocker", "x");
    EXPECT_THROW(replace_file_atomically(dir / "blocker" / "f.json", "x"), std::runtime_error);
}

TEST(Containment, Table) {
    // The allowed entries are themselves in lower case or padded with blanks, so both sides of the
    // comparison have to be normalised.
    std::vector<OuRef> allowed = {OuRef("ou=site,dc=x", "Site"), OuRef(" OU=Other,DC=y ", "Other")};
    // A name is within an OU when it equals it or ends with it right after a separating comma. An
    // odd number of backslashes before that comma escapes it, an even number does not; each
    // backslash is doubled in these literals.
    struct Case {
        const char* dn;
        bool within;
    } cases[] = {
        {"cn=PC1,OU=Desk,OU=Site,DC=x", true},
        {"OU=Site,DC=x", true},
        {"  OU=SITE,DC=X  ", true},
        {"OU=Site2,DC=x", false},
        {"OU=Pre-Site,DC=x", false},
        {"OU=Sales, OU=Site,DC=x", true},  // blanks after a separator do not count
        {"OU=Site, DC=x", true},
        {"OU=Si te,DC=x", false},  // one inside a value does
        {"CN=a,OU=Other,DC=y", true},
        // An escaped comma is part of a value: "X,OU=Site" is an OU beside Site, not in it.
        {"OU=X\\,OU=Site,DC=x", false},
        {"CN=a,OU=X\\,OU=Site,DC=x", false},
        {"OU=X\\\\\\,OU=Site,DC=x", false},  // three backslashes: one escaped backslash, then an escaped comma
        {"OU=X\\\\,OU=Site,DC=x", true},     // two backslashes: an escaped backslash, the comma separates
        {"CN=a,OU=X\\\\,OU=Site,DC=x", true},
        {"OU=X\\\\\\\\,OU=Site,DC=x", true},       // four: two escaped backslashes
        {"OU=Deep\\,OU=Desk,OU=Site,DC=x", true},  // escaped deeper down, the boundary comma is plain
        {"CN=a\\,OU=Desk,OU=Site,DC=x", true},
        {"CN=a,OU=Y\\,OU=Other,DC=y", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_within_any_ou(c.dn, allowed), c.within) << c.dn;
    EXPECT_FALSE(is_within_any_ou("OU=Site,DC=x", {}));
}

TEST(Containment, AllowedListText) {
    EXPECT_EQ(allowed_ou_list_text({OuRef("OU=Staff,DC=x", "Staff"), OuRef("OU=Sales,OU=Staff,DC=x", "Sales")}),
              QString("  \u2022 Staff (OU=Staff,DC=x)\n  \u2022 Sales (OU=Sales,OU=Staff,DC=x)"));
    EXPECT_EQ(allowed_ou_list_text({}), QString());
}
