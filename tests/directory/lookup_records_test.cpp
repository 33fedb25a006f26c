/*
 * Checks the text that lookups of users, computers and groups send to the directory and show to
 * the user. One part covers the search filters and the lines offered for picking a match; another
 * turns in-memory entries into info records, with fixed placeholders where a value is missing. The
 * rest covers the CSV export of group members, the wording when a search finds too many matches,
 * and the lines for locked accounts. Everything is compared as exact strings, so a changed space
 * or separator fails a test.
 */
#include "directory/lookup_records.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tavimor;

namespace {

// The placeholder for text that is missing or empty. Dates use "N/A" instead.
const std::string DASH = "\u2014";

// Carries the zone name, which is printed after the time; a DateTime without one prints no suffix.
DateTime utc(int y, int mo, int d, int h, int mi, int s) { return DateTime{y, mo, d, h, mi, s, std::string("UTC")}; }

}  // namespace

TEST(LookupFilters, TypedTextIsEscapedAndPlacedInEveryBranch) {
    EXPECT_EQ(user_lookup_filter("a*(b)\\"),
              "(&(objectCategory=person)(objectClass=user)(|(sAMAccountName=a\\2a\\28b\\29\\5c)"
              "(sAMAccountName=*a\\2a\\28b\\29\\5c*)(displayName=*a\\2a\\28b\\29\\5c*)(mail=*a\\2a\\28b\\29\\5c*)"
              "(employeeID=a\\2a\\28b\\29\\5c)))");
    EXPECT_EQ(computer_lookup_filter("pc*"),
              "(&(objectCategory=computer)(|(cn=pc\\2a)(cn=*pc\\2a*)(dNSHostName=*pc\\2a*)))");
    // Typed text that looks like filter syntax stays one value: its parenthesis cannot close the
    // branch and start another.
    EXPECT_EQ(
        group_lookup_filter("x)(cn=*"),
        "(&(objectCategory=group)(|(cn=x\\29\\28cn=\\2a)(cn=*x\\29\\28cn=\\2a*)(description=*x\\29\\28cn=\\2a*)))");
    // Matches by the stored time alone: an account with lockoutTime 0 or without the attribute is
    // left out, and the policy's duration plays no part.
    EXPECT_EQ(std::string(LOCKED_ACCOUNTS_FILTER), "(&(objectCategory=person)(objectClass=user)(lockoutTime>=1))");
    // An attribute dropped from this list would not be fetched, and the record would then show its
    // placeholder as if the directory had no value.
    EXPECT_EQ(USER_LOOKUP_ATTRIBUTES,
              (std::vector<std::string>{"sAMAccountName", "displayName", "description", "department", "title",
                                        "manager", "userAccountControl", "lockoutTime", "pwdLastSet", "whenCreated",
                                        "lastLogonTimestamp", "memberOf", "mail"}));
}

// Both halves are tested on the same entries, first without and then with the second attribute.
// The two spaces after the dash stay even when nothing follows.
TEST(LookupFilters, PickerLinesKeepTheSeparatorWhenTheSecondPartIsMissing) {
    DirectoryEntry user("CN=x"), computer("CN=y"), group("CN=z");
    user.set("sAMAccountName", "jdoe");
    computer.set("cn", "PC01");
    group.set("cn", "Helpdesk");
    EXPECT_EQ(describe_user_match(user), "jdoe  \u2014  ");
    EXPECT_EQ(describe_computer_match(computer), "PC01  \u2014  ");
    EXPECT_EQ(describe_group_match(group), "Helpdesk  \u2014  ");
    user.set("displayName", "John Doe");
    computer.set("operatingSystem", "Windows 11 Pro");
    group.set("description", "IT helpdesk");
    EXPECT_EQ(describe_user_match(user), "jdoe  \u2014  John Doe");
    EXPECT_EQ(describe_computer_match(computer), "PC01  \u2014  Windows 11 Pro");
    EXPECT_EQ(describe_group_match(group), "Helpdesk  \u2014  IT helpdesk");
}

TEST(UserInfoRecord, FilledEntry) {
    DirectoryEntry e("CN=John Doe,OU=Staff,DC=example,DC=com");
    e.set("displayName", "John Doe");
    e.set("mail", "john.doe@example.com");
    e.set("manager", "CN=Roe\\, Jane,OU=Staff,DC=example,DC=com");
    // 66050 is 65536 + 512 + 2; the 2 is the account-disabled bit, so the status must come from
    // that bit and not from comparing the whole number.
    e.set("userAccountControl", std::int64_t{66050});
    // These ticks are 2024-03-05 14:07:59 UTC, the same moment as whenCreated below. The seconds
    // are cut off, not rounded, so both forms print 14:07.
    e.set("lockoutTime", std::int64_t{133541212790000000});
    e.set("pwdLastSet", std::int64_t{133541212790000000});
    // A zero given as text means never, just as an integer zero would, and shows as "N/A".
    e.set("lastLogonTimestamp", "0");
    e.set("whenCreated", utc(2024, 3, 5, 14, 7, 59));
    // The names are sorted by byte value, which puts capitals before small letters: Beta, Zeta,
    // alpha. The two groups called alpha have different DNs, so both stay in the list.
    e.set("memberOf", DirectoryValue::list({std::string("CN=alpha,OU=G,DC=x"), std::string("CN=Zeta,OU=G,DC=x"),
                                            std::string("CN=Beta,DC=x"), std::string("CN=alpha,OU=H,DC=x")}));
    const UserInfo info = user_info_from(e);
    EXPECT_EQ(info.display_name, "John Doe");
    EXPECT_EQ(info.email, "john.doe@example.com");
    EXPECT_EQ(info.title, DASH);
    EXPECT_EQ(info.department, DASH);
    EXPECT_EQ(info.description, DASH);
    EXPECT_EQ(info.manager, "Roe, Jane");  // escapes in DNs are honoured
    EXPECT_EQ(info.status, "Disabled");
    EXPECT_EQ(info.locked, "LOCKED");
    EXPECT_EQ(info.pwd_last_set, "2024-03-05 14:07 UTC");
    EXPECT_EQ(info.last_logon, "N/A");
    EXPECT_EQ(info.created, "2024-03-05 14:07 UTC");
    EXPECT_EQ(info.groups, (std::vector<std::string>{"Beta", "Zeta", "alpha", "alpha"}));
    EXPECT_EQ(info.ou, "OU=Staff,DC=example,DC=com");
    EXPECT_EQ(info.dn, "CN=John Doe,OU=Staff,DC=example,DC=com");
}

TEST(UserInfoRecord, EmptyEntry) {
    // Without a DN there is no parent to show, so the OU falls back to the dash.
    DirectoryEntry e("");
    // A single value instead of a list still has to give a list of one group.
    e.set("memberOf", "CN=Only,DC=x");
    e.set("manager", "");
    // 1601-01-01 is where the tick count starts, so this date equals a lockoutTime of 0 and means
    // not locked.
    e.set("lockoutTime", utc(1601, 1, 1, 0, 0, 0));
    const UserInfo info = user_info_from(e);
    EXPECT_EQ(info.display_name, DASH);
    EXPECT_EQ(info.manager, DASH);
    // No userAccountControl was set; a missing value counts as enabled.
    EXPECT_EQ(info.status, "Enabled");
    EXPECT_EQ(info.locked, "Not locked");
    EXPECT_EQ(info.pwd_last_set, "N/A");
    EXPECT_EQ(info.created, "N/A");
    EXPECT_EQ(info.groups, std::vector<std::string>{"Only"});
    EXPECT_EQ(info.ou, DASH);
}

TEST(ComputerInfoRecord, Fields) {
    DirectoryEntry e("CN=PC01,OU=Workstations,DC=example,DC=com");
    e.set("cn", "PC01");
    e.set("operatingSystem", "Windows 11 Pro");
    e.set("operatingSystemVersion", "");
    // The flags arrive as text here: 4098 is 4096 + 2, so the disabled bit is set and has to be
    // found after conversion to a number.
    e.set("userAccountControl", "4098");
    // No zone is given, so the expected time below ends without "UTC".
    e.set("whenCreated", DateTime{2024, 3, 5, 14, 7, 59, std::nullopt});
    const ComputerInfo info = computer_info_from(e);
    EXPECT_EQ(info.status, "Disabled");
    EXPECT_EQ(info.os, "Windows 11 Pro");
    EXPECT_EQ(info.os_version, DASH);
    EXPECT_EQ(info.dns_name, DASH);
    EXPECT_EQ(info.description, DASH);
    EXPECT_EQ(info.last_logon, "N/A");
    EXPECT_EQ(info.created, "2024-03-05 14:07");
    EXPECT_EQ(info.ou, "OU=Workstations,DC=example,DC=com");
}

TEST(GroupMembers, DescriptionAndCsv) {
    DirectoryEntry e("CN=G,DC=x");
    EXPECT_EQ(group_description(e), DASH);
    e.set("description", "");
    EXPECT_EQ(group_description(e), DASH);
    e.set("description", "Sales");
    EXPECT_EQ(group_description(e), "Sales");

    // An empty group still gives the header row, and every row ends in CR LF.
    EXPECT_EQ(members_csv({}), "Member\r\n");
    // A comma, a quote or a line break makes a cell quoted, and quotes inside are doubled. The
    // line feed within a cell is kept as it is. The expected text is split before "code" because
    // the c would otherwise be read as another hex digit of \xAF.
    EXPECT_EQ(members_csv({"Roe, Jane", "Quote \"Q\" Person", "plain", "two\nlines", "Ünïcode"}),
              "Member\r\n\"Roe, Jane\"\r\n\"Quote \"\"Q\"\" Person\"\r\nplain\r\n\"two\nlines\"\r\n\xC3\x9Cn\xC3\xAF"
              "code\r\n");
}

// A spreadsheet may run a cell that starts with =, +, -, @, tab or carriage return as a formula; a
// leading apostrophe makes it text.
TEST(GroupMembers, FormulaLookingNamesAreExportedAsText) {
    struct Case {
        std::string value, cell;
    } cases[] = {
        {"=HYPERLINK(\"http://x/\",\"y\")", "'=HYPERLINK(\"http://x/\",\"y\")"},
        {"+1+1", "'+1+1"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tcmd", "'\tcmd"},
        {"\rcmd", "'\rcmd"},
        {"a=b", "a=b"},  // only the first character counts
        {" =x", " =x"},
        {"'quoted", "'quoted"},
        {"plain", "plain"},
        {"", ""},
    };
    // export_cell adds only the apostrophe and leaves the CSV quoting to members_csv. The order
    // matters: "-Roe, Jane" first becomes '-Roe, Jane and is then quoted for its comma.
    for (const auto& c : cases) EXPECT_EQ(export_cell(c.value), c.cell) << c.value;

    // Through the whole file: the apostrophe sits inside the quotes where a cell needs them.
    EXPECT_EQ(members_csv({"=1+2", "-Roe, Jane", "@me", "\rx", "+\"q\"", "ok-"}),
              "Member\r\n'=1+2\r\n\"'-Roe, Jane\"\r\n'@me\r\n\"'\rx\"\r\n\"'+\"\"q\"\"\"\r\nok-\r\n");
}

TEST(LookupBounds, MoreMatchesText) {
    EXPECT_EQ(lookup_match_limit(), 1000);
    struct Case {
        int limit;
        const char* text;
    } cases[] = {
        {1000, "More than 1,000 matches: type more of the name to narrow them."},
        {999, "More than 999 matches: type more of the name to narrow them."},
        {1234567, "More than 1,234,567 matches: type more of the name to narrow them."},
        {2, "More than 2 matches: type more of the name to narrow them."},
    };
    // The limit is grouped in thousands: 999 stays plain, while 1234567 gets two commas.
    for (const auto& c : cases) EXPECT_EQ(more_matches_text(c.limit), c.text);
    // The group matches are searched without their members.
    EXPECT_EQ(std::count(GROUP_LOOKUP_ATTRIBUTES.begin(), GROUP_LOOKUP_ATTRIBUTES.end(), "member"), 0);
    // Members are asked for separately, so that a list of matching groups does not carry every
    // member of each.
    EXPECT_EQ(GROUP_MEMBER_ATTRIBUTES, std::vector<std::string>{"member"});
}

TEST(LockedAccounts, Lines) {
    struct Case {
        const char* sam;
        const char* display;
        std::optional<std::int64_t> lockout;
        const char* line;
        const char* name;
    } cases[] = {
        {"jdoe", "John Doe", 133541212790000000, "jdoe   \u2014   John Doe   (locked: 2024-03-05 14:07 UTC)", "jdoe"},
        {"asmith", nullptr, 133541212790000000, "asmith   \u2014   asmith   (locked: 2024-03-05 14:07 UTC)", "asmith"},
        {"asmith", "", std::nullopt, "asmith   \u2014   asmith   (locked: N/A)", "asmith"},
        {nullptr, nullptr, 133541212790000000, "?   \u2014   ?   (locked: 2024-03-05 14:07 UTC)", "?"},
    };
    for (const auto& c : cases) {
        DirectoryEntry e("CN=x,DC=y");
        // A null pointer leaves the attribute unset, while "" sets it empty. For the display name
        // both fall back to the account name, and without an account name both places show "?".
        if (c.sam) e.set("sAMAccountName", c.sam);
        if (c.display) e.set("displayName", c.display);
        // Without a lockout time the line is still built and says "locked: N/A".
        if (c.lockout) e.set("lockoutTime", *c.lockout);
        EXPECT_EQ(locked_account_line(e), c.line);
        // The name alone comes from the entry and not from cutting up the line, so it does not
        // depend on the separators.
        EXPECT_EQ(locked_account_name(e), c.name);
    }
}
