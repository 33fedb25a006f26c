// OuPolicy: the "Not Allowed" texts of the restricted operations, the OUs a
// destination picker starts from, and the two settings files behind them.
#include "storage/ou_policy.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace tavimor;
using namespace tavimor::testing;
namespace fs = std::filesystem;

namespace {

// Users are given Staff and Sales, computers Lab. None contains another, so a rule that looked in
// the wrong list would give a wrong answer.
const char* const STAFF = "OU=Staff,DC=example,DC=com";
const char* const SALES = "OU=Sales,DC=example,DC=com";
const char* const LAB = "OU=Lab,OU=Fleet,DC=example,DC=com";

// Most tests set the restrictions in memory through the accessors; the two files matter once
// load() or a save is called. Both start out absent, because each test gets a fresh folder.
class OuPolicyTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path restrictions_file = dir / "ou_restrictions.json";
    fs::path favorites_file = dir / "favorite_ous.json";
    OuPolicy policy{restrictions_file, favorites_file};
    std::vector<QString> debug_lines;
    // load() reports problems through this callback. Collecting the lines lets a test check their
    // number and order as well as their text.
    std::function<void(const QString&)> debug = [this](const QString& line) { debug_lines.push_back(line); };

    // Sets the flag together with the list, since a list alone restricts nothing. An empty
    // argument therefore means "restricted, with nothing allowed", not "unrestricted".
    void restrict_users(std::vector<OuRef> allowed) {
        policy.restrictions().user_restriction_enabled = true;
        policy.restrictions().user_allowed_ous = std::move(allowed);
    }
    void restrict_computers(std::vector<OuRef> allowed) {
        policy.restrictions().computer_restriction_enabled = true;
        policy.restrictions().computer_allowed_ous = std::move(allowed);
    }
};

}  // namespace

TEST_F(OuPolicyTest, EachRuleHasItsOwnRefusalText) {
    restrict_users({OuRef(STAFF, "Staff"), OuRef(SALES, "Sales")});
    restrict_computers({OuRef(LAB, "Lab")});
    // The refusal lists the allowed OUs one per line, in the order they were given, with the label
    // first and the DN in brackets.
    const QString users = QString("  \u2022 Staff (%1)\n  \u2022 Sales (%2)").arg(STAFF, SALES);
    const QString computers = QString("  \u2022 Lab (%1)").arg(LAB);
    struct Case {
        OuRule rule;
        // dn decides whether the operation is refused, shown is only quoted in the text. The
        // MoveUser case has blanks around shown and expects them back untouched; the "jo" cases
        // show an account name in place of the DN.
        QString dn, shown;
        QString text;
    } cases[] = {
        {OuRule::CreateUser, "OU=Leavers,DC=example,DC=com", "OU=Leavers,DC=example,DC=com",
         "New users can only be created within one of these OUs (see Settings tab):\n\n" + users +
             "\n\n'OU=Leavers,DC=example,DC=com' is outside those OUs."},
        {OuRule::MoveUser, "OU=Leavers,DC=example,DC=com", " OU=Leavers,DC=example,DC=com ",
         "Users can only be moved within one of these OUs (see Settings tab):\n\n" + users +
             "\n\n' OU=Leavers,DC=example,DC=com ' is outside those OUs."},
        {OuRule::EnableDisableUser, "CN=Jo,OU=Other,DC=example,DC=com", "jo",
         "This tool is only allowed to enable/disable accounts within one of these OUs (see Settings tab):\n\n" +
             users + "\n\n'jo' is outside those OUs."},
        {OuRule::ResetPassword, "CN=Jo,OU=Other,DC=example,DC=com", "jo",
         "This tool is only allowed to reset passwords of accounts within one of these OUs (see Settings tab):\n\n" +
             users + "\n\n'jo' is outside those OUs."},
        {OuRule::MoveComputer, "OU=Leavers,DC=example,DC=com", "OU=Leavers,DC=example,DC=com",
         "Computers can only be moved within one of these OUs (see Settings tab):\n\n" + computers +
             "\n\n'OU=Leavers,DC=example,DC=com' is outside those OUs."},
        {OuRule::EnableDisableComputer, "CN=PC1,OU=Branch,DC=example,DC=com", "PC1$",
         "This tool is only allowed to enable/disable computers within one of these OUs (see Settings tab):\n\n" +
             computers + "\n\n'PC1$' is outside those OUs."},
        {OuRule::ReadBitLockerKeys, "CN=PC1,OU=Branch,DC=example,DC=com", "CN=PC1,OU=Branch,DC=example,DC=com",
         "This tool is only allowed to read BitLocker recovery keys of computers within one of these OUs (see "
         "Settings tab):\n\n" +
             computers + "\n\n'CN=PC1,OU=Branch,DC=example,DC=com' is outside those OUs."},
    };
    for (const auto& c : cases) {
        const auto refusal = policy.refusal(c.rule, c.dn, c.shown);
        // ASSERT leaves the test here if there is no refusal, because dereferencing an empty
        // optional below would be undefined.
        ASSERT_TRUE(refusal.has_value()) << c.dn.toStdString();
        EXPECT_EQ(*refusal, c.text);
    }
}

TEST_F(OuPolicyTest, RestrictionWithNoAllowedOusRefusesEverywhereWithAnEmptyList) {
    restrict_users({});
    restrict_computers({});
    // Two line feeds before the list and two after it stay in place, so an empty list leaves four
    // in a row. The DN tested is one that the other tests allow, so the refusal comes from the
    // empty list.
    EXPECT_EQ(policy.refusal(OuRule::MoveComputer, LAB, LAB),
              QString("Computers can only be moved within one of these OUs (see Settings tab):\n\n\n\n'%1' is outside "
                      "those OUs.")
                  .arg(LAB));
    EXPECT_EQ(policy.refusal(OuRule::CreateUser, STAFF, "x"),
              QString("New users can only be created within one of these OUs (see Settings tab):\n\n\n\n'x' is outside "
                      "those OUs."));
}

TEST_F(OuPolicyTest, ContainmentComparesRdnsIgnoringCaseAndBlanks) {
    // The allowed entries are themselves in lower case or padded with blanks, so both sides of the
    // comparison have to be normalised, not just the DN being tested.
    restrict_users({OuRef("ou=sales,dc=example,dc=com", "Sales"), OuRef(" OU=Other,DC=example,DC=com ", "Other")});
    restrict_computers({OuRef(LAB, "Lab")});
    // Containment means that the allowed OU's RDNs are the last RDNs of the DN. For Sales these
    // are OU=Sales, DC=example, DC=com: "OU=East,OU=Sales,DC=example,DC=com" ends in all three and
    // is allowed, "OU=Sales2,..." differs in the third from the right, and "DC=example,DC=com" has
    // only two. A plain text suffix test would get several of these cases wrong.
    struct Case {
        OuRule rule;
        // Backslashes are doubled for C++: "X\\,OU=Sales" is the DN text X\,OU=Sales, where the
        // comma belongs to the value, leaving three RDNs of which the first is not Sales. With
        // "X\\\\," the DN has two backslashes, an escaped backslash, so the comma separates and
        // OU=Sales is an RDN of its own.
        const char* dn;
        // True means that refusal() returns nothing for this rule and DN.
        bool allowed;
    } cases[] = {
        {OuRule::MoveUser, "OU=Sales,DC=example,DC=com", true},            // the OU itself
        {OuRule::MoveUser, "OU=SALES,DC=EXAMPLE,DC=COM", true},            // letter case
        {OuRule::MoveUser, "  OU=Sales,DC=example,DC=com\t", true},        // surrounding blanks
        {OuRule::CreateUser, "OU=East,OU=Sales,DC=example,DC=com", true},  // a child OU
        {OuRule::EnableDisableUser, "CN=Jo,OU=East,OU=Sales,DC=example,DC=com", true},
        {OuRule::MoveUser, "OU=Other,DC=example,DC=com", true},      // allowed OU typed with blanks
        {OuRule::MoveUser, "OU=Sales2,DC=example,DC=com", false},    // sibling, same leading text
        {OuRule::MoveUser, "OU=PreSales,DC=example,DC=com", false},  // sibling, same trailing text
        {OuRule::MoveUser, "OU=Sales, DC=example,DC=com", true},     // a blank after a separator does not count
        {OuRule::MoveUser, "OU=Sal es,DC=example,DC=com", false},    // one inside a value does
        {OuRule::MoveUser, "DC=example,DC=com", false},              // the parent
        {OuRule::MoveUser, "", false},
        {OuRule::MoveComputer, "OU=Lab,OU=Fleet,DC=example,DC=com", true},
        {OuRule::MoveComputer, "OU=Sales,DC=example,DC=com", false},  // the users' OUs do not count for computers
        {OuRule::EnableDisableComputer, "CN=PC1,OU=Lab,OU=Fleet,DC=example,DC=com", true},
        {OuRule::EnableDisableUser, "CN=PC1,OU=Lab,OU=Fleet,DC=example,DC=com", false},  // nor the other way round
        {OuRule::ReadBitLockerKeys, "CN=PC1,OU=Lab,OU=Fleet,DC=example,DC=com", true},
        {OuRule::ReadBitLockerKeys, "CN=Jo,OU=Sales,DC=example,DC=com", false},  // the computers' OUs decide
        // An OU named "X,OU=Sales" directly under the domain is not inside Sales.
        {OuRule::MoveUser, "OU=X\\,OU=Sales,DC=example,DC=com", false},
        {OuRule::CreateUser, "OU=X\\,OU=Sales,DC=example,DC=com", false},
        {OuRule::EnableDisableUser, "CN=Jo,OU=X\\,OU=Sales,DC=example,DC=com", false},
        {OuRule::MoveUser, "OU=X\\\\\\,OU=Sales,DC=example,DC=com", false},  // odd run: the comma is escaped
        {OuRule::MoveUser, "OU=X\\\\,OU=Sales,DC=example,DC=com", true},     // even run: it separates
        {OuRule::MoveUser, "OU=A\\,B,OU=Sales,DC=example,DC=com", true},     // escaped deeper down
        {OuRule::MoveComputer, "OU=X\\,OU=Lab,OU=Fleet,DC=example,DC=com", false},
        {OuRule::EnableDisableComputer, "CN=PC1,OU=X\\,OU=Lab,OU=Fleet,DC=example,DC=com", false},
        {OuRule::MoveComputer, "OU=X\\\\,OU=Lab,OU=Fleet,DC=example,DC=com", true},
        // Escapes decoded: "\2C" is the comma of "\,", "\53" is "S".
        {OuRule::MoveUser, "OU=X\\2COU=Sales,DC=example,DC=com", false},
        {OuRule::MoveUser, "OU=\\53ales,DC=example,DC=com", true},
        {OuRule::MoveUser, "OU=X+OU=Sales,DC=example,DC=com", false},  // "+" joins values of one RDN
        {OuRule::MoveUser, "OU=Sales;DC=example,DC=com", false},       // not a DN: in no OU
        {OuRule::MoveUser, "OU=Sales\\00,DC=example,DC=com", false},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, so the output names
    // each failing rule and DN. The rule is cast because a scoped enum cannot be streamed as it
    // is.
    for (const auto& c : cases)
        EXPECT_EQ(!policy.refusal(c.rule, c.dn, "x").has_value(), c.allowed) << static_cast<int>(c.rule) << " " << c.dn;
}

TEST_F(OuPolicyTest, RestrictionOffNeverRefuses) {
    // Lists without the flag, and one side restricted while the other is not.
    policy.restrictions().user_allowed_ous = {OuRef(STAFF, "Staff")};
    policy.restrictions().computer_allowed_ous = {OuRef(LAB, "Lab")};
    // The DN lies outside both lists, so the missing refusal can only be due to the flags being
    // off.
    for (OuRule rule : {OuRule::CreateUser, OuRule::MoveUser, OuRule::EnableDisableUser, OuRule::MoveComputer,
                        OuRule::EnableDisableComputer, OuRule::ReadBitLockerKeys})
        EXPECT_FALSE(policy.refusal(rule, "OU=Anywhere,DC=x", "x").has_value()) << static_cast<int>(rule);

    policy.restrictions().computer_restriction_enabled = true;
    // The user list is still filled and its flag still off, so turning on the computer restriction
    // must not affect user rules.
    EXPECT_FALSE(policy.refusal(OuRule::MoveUser, "OU=Anywhere,DC=x", "x").has_value());
    EXPECT_TRUE(policy.refusal(OuRule::MoveComputer, "OU=Anywhere,DC=x", "x").has_value());
}

TEST_F(OuPolicyTest, DestinationRootsOnlyWhenRestrictedWithAllowedOus) {
    // The argument picks the side: true for users, false for computers. An empty optional means
    // that there are no fixed starting points for the picker.
    EXPECT_FALSE(policy.destination_roots(true).has_value());
    EXPECT_FALSE(policy.destination_roots(false).has_value());

    policy.restrictions().user_allowed_ous = {OuRef(STAFF, "Staff"), OuRef(SALES, "Sales")};
    EXPECT_FALSE(policy.destination_roots(true).has_value());  // listed but not on

    policy.restrictions().user_restriction_enabled = true;
    const auto roots = policy.destination_roots(true);
    ASSERT_TRUE(roots.has_value());
    // Stops before the indexing below if the size is wrong. The roots come back in the order of
    // the allowed list, with their labels.
    ASSERT_EQ(roots->size(), 2u);
    EXPECT_EQ((*roots)[0].dn, STAFF);
    EXPECT_EQ((*roots)[0].label, "Staff");
    EXPECT_EQ((*roots)[1].dn, SALES);
    EXPECT_FALSE(policy.destination_roots(false).has_value());  // computers keep their own setting

    restrict_computers({});
    // Here an empty list gives no roots at all, not an empty set of roots, although refusal() with
    // the same settings refuses every DN. The two methods treat "restricted with nothing listed"
    // differently.
    EXPECT_FALSE(policy.destination_roots(false).has_value());  // on, but nothing listed
    policy.restrictions().computer_allowed_ous = {OuRef(LAB, "Lab")};
    const auto computer_roots = policy.destination_roots(false);
    ASSERT_TRUE(computer_roots.has_value());
    ASSERT_EQ(computer_roots->size(), 1u);
    EXPECT_EQ(computer_roots->front().dn, LAB);
}

TEST_F(OuPolicyTest, MissingFilesGiveTheDefaultsSilently) {
    // The policy is filled with other values first, so the defaults found afterwards must come
    // from load() and not from construction.
    restrict_users({OuRef(STAFF, "Staff")});
    policy.favorites() = {OuRef(SALES, "Sales")};
    policy.load(debug);  // a load replaces what was there
    EXPECT_FALSE(policy.restrictions().user_restriction_enabled);
    EXPECT_TRUE(policy.restrictions().user_allowed_ous.empty());
    EXPECT_FALSE(policy.restrictions().computer_restriction_enabled);
    EXPECT_TRUE(policy.restrictions().computer_allowed_ous.empty());
    EXPECT_TRUE(policy.favorites().empty());
    // A file that does not exist is a normal state and is not reported, unlike one that exists but
    // cannot be read.
    EXPECT_TRUE(debug_lines.empty());
}

TEST_F(OuPolicyTest, UnreadableFilesGiveTheDefaultsAndOneDebugLineEach) {
    const std::string restrictions_path = restrictions_file.string(), favorites_path = favorites_file.string();
    struct Case {
        const char* what;
        // Called for both paths, so whatever it writes has to be unreadable as either settings
        // file.
        std::function<void(const fs::path&)> prepare;  // makes the file at the path unreadable
    } cases[] = {
        {"not JSON", [](const fs::path& p) { write_file(p, "{\"user_restriction_enabled\": tru"); }},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"list of the wrong type",
         [](const fs::path& p) {
             // Valid JSON whose lists are numbers; both files' keys are present so that one text
             // serves for both. The flag is true here, yet it is expected to be off after the
             // load: one wrong value discards the whole file, and no half-read restriction
             // remains.
             write_file(p, "{\"user_restriction_enabled\": true, \"user_allowed_ous\": 5, \"favorite_ous\": 5}");
         }},
    };
    for (const auto& c : cases) {
        // remove_all also deletes a folder with its contents and does not fail on a missing path,
        // so it clears up after any of the cases.
        fs::remove_all(restrictions_file);
        fs::remove_all(favorites_file);
        c.prepare(restrictions_file);
        c.prepare(favorites_file);
        // Filled again in each round, since the load of the round before has already reset the
        // policy.
        restrict_users({OuRef(STAFF, "Staff")});
        policy.favorites() = {OuRef(SALES, "Sales")};
        // The lines pile up in the fixture, so without this the count below would include those of
        // earlier rounds.
        debug_lines.clear();
        policy.load(debug);
        EXPECT_FALSE(policy.restrictions().user_restriction_enabled) << c.what;
        EXPECT_TRUE(policy.restrictions().user_allowed_ous.empty()) << c.what;
        EXPECT_TRUE(policy.favorites().empty()) << c.what;
        // The restrictions file is reported first, then the favourites. The count is asserted
        // because both lines are indexed next.
        ASSERT_EQ(debug_lines.size(), 2u) << c.what;
        // Only the start of the line is fixed; the reason after it depends on what went wrong.
        EXPECT_TRUE(debug_lines[0].startsWith(QString::fromStdString(
            "_load_ou_restrictions: could not read " + restrictions_path + ", using unrestricted defaults: ")))
            << debug_lines[0].toStdString();
        EXPECT_GT(debug_lines[0].size(), QString::fromStdString(restrictions_path).size() + 60);  // the reason follows
        EXPECT_TRUE(debug_lines[1].startsWith(
            QString::fromStdString("_load_favorite_ous: could not read " + favorites_path + ", using empty list: ")))
            << debug_lines[1].toStdString();
    }

    // Only one of the two unreadable: one line, and the other file is read.
    fs::remove_all(restrictions_file);
    fs::remove_all(favorites_file);
    write_file(restrictions_file, "not json");
    write_file(favorites_file,
               "{\"favorite_ous\": [{\"dn\": \"OU=Lab,OU=Fleet,DC=example,DC=com\", \"label\": \"Lab\"}]}");
    debug_lines.clear();
    // Each file is read on its own: a broken restrictions file must not cost the user the
    // favourites.
    policy.load(debug);
    ASSERT_EQ(debug_lines.size(), 1u);
    EXPECT_TRUE(debug_lines[0].startsWith("_load_ou_restrictions: ")) << debug_lines[0].toStdString();
    ASSERT_EQ(policy.favorites().size(), 1u);
    EXPECT_EQ(policy.favorites()[0].dn, LAB);
    EXPECT_EQ(policy.favorites()[0].label, "Lab");
}

TEST_F(OuPolicyTest, UnreadableFileIsMovedAsideUnderANumberedNameAndNamedInTheNotice) {
    // Takes the first name a kept file would get, so the new one has to move on to "-2" instead of
    // overwriting it.
    write_file(dir / "ou_restrictions.unreadable.json", "an earlier one");
    write_file(restrictions_file, "{\"user_restriction_enabled\": tru");
    const QString notice = policy.load(debug);
    const fs::path aside = dir / "ou_restrictions.unreadable-2.json";
    // The file is moved, not copied. Its old name is then free, and a later save cannot overwrite
    // the damaged content.
    EXPECT_FALSE(fs::exists(restrictions_file));
    EXPECT_EQ(read_file(aside), "{\"user_restriction_enabled\": tru");
    EXPECT_EQ(read_file(dir / "ou_restrictions.unreadable.json"), "an earlier one");
    EXPECT_TRUE(notice.startsWith("ou_restrictions.json could not be read (")) << notice.toStdString();
    // Names the file as actually kept, number included, so that the user can find it, and says
    // what the failure means for the restrictions.
    EXPECT_TRUE(notice.contains(
        QString::fromStdString("\nIt was kept as " + aside.string() + ".\nOU restrictions are off until it is fixed.")))
        << notice.toStdString();
    // The favourites file is missing rather than unreadable, so the notice has no part about it.
    EXPECT_FALSE(notice.contains("favourite"));

    // Read files give no notice and move nothing.
    EXPECT_TRUE(policy.save_restrictions().ok());
    // An empty notice covers both states here: the restrictions file reads well and the favourites
    // file does not exist.
    EXPECT_EQ(policy.load(debug), QString());
    EXPECT_TRUE(fs::exists(restrictions_file));
}

TEST_F(OuPolicyTest, SaveAndLoadRoundTrip) {
    // The accented letter checks that text outside ASCII survives the save and the load.
    restrict_users({OuRef(STAFF, "Staff \u00e9"), OuRef(SALES, "Sales")});
    // A side that is switched off still keeps its list, so that turning the restriction back on
    // does not lose the OUs.
    policy.restrictions().computer_restriction_enabled = false;
    policy.restrictions().computer_allowed_ous = {OuRef(LAB, "Lab")};
    OuRef favourite(LAB, "Lab");
    // raw holds an old dn and label next to a key of its own. The entry must load again with dn
    // LAB, so saving takes dn and label from the fields and uses raw just for the other keys.
    favourite.raw = nlohmann::ordered_json{{"note", "kept"}, {"dn", "old"}, {"label", "old"}};
    policy.favorites() = {favourite, OuRef(STAFF, "Staff")};
    ASSERT_TRUE(policy.save_restrictions().ok());
    ASSERT_TRUE(policy.save_favorites().ok());
    EXPECT_EQ(read_file(restrictions_file), ou_restrictions_json(policy.restrictions()));
    EXPECT_EQ(read_file(favorites_file), favorite_ous_json(policy.favorites()));

    // A second policy on the same paths starts with nothing in memory, so what it holds after the
    // load came from the files.
    OuPolicy loaded(restrictions_file, favorites_file);
    loaded.load(debug);
    EXPECT_TRUE(debug_lines.empty());
    const auto& r = loaded.restrictions();
    EXPECT_TRUE(r.user_restriction_enabled);
    ASSERT_EQ(r.user_allowed_ous.size(), 2u);
    EXPECT_EQ(r.user_allowed_ous[0].dn, STAFF);
    EXPECT_EQ(r.user_allowed_ous[0].label, "Staff \u00e9");
    EXPECT_EQ(r.user_allowed_ous[1].dn, SALES);
    EXPECT_FALSE(r.computer_restriction_enabled);
    ASSERT_EQ(r.computer_allowed_ous.size(), 1u);
    EXPECT_EQ(r.computer_allowed_ous[0].label, "Lab");
    ASSERT_EQ(loaded.favorites().size(), 2u);
    EXPECT_EQ(loaded.favorites()[0].dn, LAB);
    // value() returns the given default when the key is missing, so a lost note shows up as a
    // failed comparison instead of an exception.
    EXPECT_EQ(loaded.favorites()[0].raw.value("note", ""), "kept");  // keys of its own are carried along
    EXPECT_EQ(loaded.favorites()[1].label, "Staff");
    // The loaded policy refuses as the saved one did.
    EXPECT_EQ(loaded.refusal(OuRule::MoveUser, "OU=X,DC=y", "OU=X,DC=y"),
              policy.refusal(OuRule::MoveUser, "OU=X,DC=y", "OU=X,DC=y"));
    // Saved again unchanged: the same bytes.
    const std::string first = read_file(restrictions_file);
    // Saving without a change must not reorder or reformat anything, or each save would alter the
    // file.
    EXPECT_TRUE(loaded.save_restrictions().ok());
    EXPECT_EQ(read_file(restrictions_file), first);
}

TEST_F(OuPolicyTest, SaveThatCannotWriteGivesTheReason) {
    // Both paths below run through a plain file, so neither settings file can be created there,
    // whatever the permissions.
    write_file(dir / "blocker", "a file where a folder should be");
    OuPolicy blocked(dir / "blocker" / "r.json", dir / "blocker" / "f.json");
    const auto restrictions = blocked.save_restrictions();
    EXPECT_FALSE(restrictions.ok());
    // The error has a fixed start that differs between the two files, followed by a reason that is
    // not compared in full.
    EXPECT_TRUE(restrictions.error.startsWith("Could not save settings: ")) << restrictions.error.toStdString();
    EXPECT_TRUE(restrictions.error.contains("r.json")) << restrictions.error.toStdString();
    const auto favorites = blocked.save_favorites();
    EXPECT_FALSE(favorites.ok());
    EXPECT_TRUE(favorites.error.startsWith("Could not save favorites: ")) << favorites.error.toStdString();
}

TEST_F(OuPolicyTest, EntriesWithControlCharactersAreLeftOutAtLoadAndKeptInTheFile) {
    // A NUL, a line feed and a tab in three DNs, one in each list; the
    // restriction file written by hand, with CR LF and a key of the entry's own.
    const std::string restrictions =
        "{\r\n  \"user_restriction_enabled\": true,\r\n  \"user_allowed_ous\": [\r\n"
        "    {\r\n      \"dn\": \"OU=Staff\\u0000,DC=example,DC=com\",\r\n      \"label\": \"Staff\"\r\n    },\r\n"
        "    {\r\n      \"dn\": \"OU=Sales,DC=example,DC=com\",\r\n      \"label\": \"Sales\",\r\n"
        "      \"note\": \"kept\"\r\n    }\r\n  ],\r\n"
        "  \"computer_restriction_enabled\": true,\r\n  \"computer_allowed_ous\": [\r\n"
        "    {\r\n      \"dn\": \"OU=Lab\\n,OU=Fleet,DC=example,DC=com\",\r\n      \"label\": \"Lab\\u0007\"\r\n    "
        "}\r\n"
        "  ]\r\n}";
    // The doubled backslash leaves \t for the JSON parser, which turns it into a real tab inside
    // the DN.
    const std::string favorites =
        "{\"favorite_ous\": [{\"dn\": \"OU=Lab,OU=Fleet,DC=example,DC=com\", \"label\": \"Lab\"},"
        " {\"dn\": \"OU=Lab\\t,DC=example,DC=com\", \"label\": \"Tab\"}]}";
    write_file(restrictions_file, restrictions);
    write_file(favorites_file, favorites);
    // A bad entry does not make its file unreadable: load() returns no notice and nothing is moved
    // aside. Left-out entries are reported separately by left_out_notice().
    EXPECT_EQ(policy.load(debug), QString());  // both files were read
    // Control characters are shown as a backslash and two hex digits: NUL as \00, line feed as
    // \0A, tab as \09. The \07 in the Lab label is escaped as well, but it is the DN that excludes
    // the entry. The user and computer lists share one section because they come from the same
    // file.
    EXPECT_EQ(policy.left_out_notice(),
              QString("These OUs in ou_restrictions.json are not used, because their DN holds a control character "
                      "(shown as \\XX):\n  \u2022 Staff (OU=Staff\\00,DC=example,DC=com)\n  \u2022 Lab\\07 "
                      "(OU=Lab\\0A,OU=Fleet,DC=example,DC=com)\n\n"
                      "These OUs in favorite_ous.json are not used, because their DN holds a control character "
                      "(shown as \\XX):\n  \u2022 Tab (OU=Lab\\09,DC=example,DC=com)\n\n"
                      "They stay in the file unchanged. Correct or remove them there and restart Tavimor."));
    // One line per entry left out, in the order user list, computer list, favourites; the middle
    // one is only counted.
    ASSERT_EQ(debug_lines.size(), 3u);
    EXPECT_EQ(
        debug_lines[0].toStdString(),
        "_load_ou_restrictions: left out an OU whose DN holds a control character: OU=Staff\\00,DC=example,DC=com");
    EXPECT_EQ(debug_lines[2].toStdString(),
              "_load_favorite_ous: left out an OU whose DN holds a control character: OU=Lab\\09,DC=example,DC=com");

    // Not used: not offered, and never allowing anything.
    ASSERT_EQ(policy.restrictions().user_allowed_ous.size(), 1u);
    EXPECT_EQ(policy.restrictions().user_allowed_ous[0].dn, SALES);
    EXPECT_TRUE(policy.restrictions().computer_allowed_ous.empty());
    ASSERT_EQ(policy.favorites().size(), 1u);
    EXPECT_EQ(policy.favorites()[0].dn, LAB);
    // The entry "OU=Staff" plus NUL must not be cut down to OU=Staff, which would allow this DN.
    EXPECT_TRUE(policy.refusal(OuRule::MoveUser, STAFF, STAFF).has_value());
    // The only computer entry was left out, but the flag stays on, so computers are refused
    // everywhere. Losing an entry must never widen what is allowed.
    EXPECT_TRUE(policy.refusal(OuRule::MoveComputer, LAB, LAB).has_value());
    EXPECT_FALSE(policy.refusal(OuRule::MoveUser, SALES, SALES).has_value());
    ASSERT_TRUE(policy.destination_roots(true).has_value());
    // The picker gets just Sales, so a left-out OU cannot serve as a starting point either.
    EXPECT_EQ(policy.destination_roots(true)->size(), 1u);

    // Saved unchanged, the files keep every entry, in its place, byte for byte.
    ASSERT_TRUE(policy.save_restrictions().ok());
    ASSERT_TRUE(policy.save_favorites().ok());
    // Compared with the text written above: CR LF, the "note" key and the unused entries all have
    // to come back.
    EXPECT_EQ(read_file(restrictions_file), restrictions);
    // The favourites were written on one line and come back in the standard layout, so the
    // expected text is built by the serialiser, with the tab entry still second.
    EXPECT_EQ(read_file(favorites_file),
              favorite_ous_json({OuRef(LAB, "Lab"), OuRef("OU=Lab\t,DC=example,DC=com", "Tab")}));

    // An entry added after load goes after them; a load of clean files clears the notice.
    policy.favorites().emplace_back(SALES, "Sales");
    ASSERT_TRUE(policy.save_favorites().ok());
    // The file now holds Lab, the tab entry and Sales. Reading it again leaves out the middle one,
    // so Sales is at index 1.
    OuPolicy reloaded(restrictions_file, favorites_file);
    reloaded.load(debug);
    ASSERT_EQ(reloaded.favorites().size(), 2u);
    EXPECT_EQ(reloaded.favorites()[1].dn, SALES);
    // An object without keys is readable and gives empty lists, so nothing is left out and the
    // earlier notice has to disappear.
    write_file(restrictions_file, "{}");
    write_file(favorites_file, "{}");
    policy.load(debug);
    EXPECT_EQ(policy.left_out_notice(), QString());
}
