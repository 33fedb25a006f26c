/*
 * Checks the functions that turn raw directory values into the text shown to an operator, along
 * with the DN and filter rules they stand beside. Most tests are tables of input and exact output,
 * so a changed word, dash or blank fails. The same value is often given both as a number and as
 * text, because either form must lead to the same result. No server is needed: the values, entries
 * and DNs are built in place.
 */
#include "directory/value_format.h"

#include <gtest/gtest.h>

#include <limits>

#include "directory/dn.h"
#include "directory/ldap_filter.h"

using namespace tavimor;

namespace {

// A time marked as UTC, which the formatter shows with the zone after it.
DateTime utc(int y, int mo, int d, int h, int mi, int s) { return DateTime{y, mo, d, h, mi, s, "UTC"}; }
// A time without a zone; the formatter must not add "UTC" to it.
DateTime naive(int y, int mo, int d, int h, int mi, int s) { return DateTime{y, mo, d, h, mi, s, std::nullopt}; }

}  // namespace

// A FILETIME counts steps of 100 nanoseconds from 1601-01-01 UTC, so one second is 10,000,000
// steps. Zero stands for "not set" and gives "N/A", not the year 1601.
TEST(FiletimeToStr, Table) {
    // Minutes are rounded down, also before 1601: -1 is the last step of 1600 and shows 23:59,
    // where rounding towards zero would give 1601-01-01 00:00. The lowest shown value is 584,388
    // days before 1601, which is 0001-01-01.
    struct Case {
        Scalar value;
        const char* expected;
    } cases[] = {
        {std::int64_t{0}, "N/A"},
        {std::string("0"), "N/A"},
        {std::int64_t{116444736000000000}, "1970-01-01 00:00 UTC"},
        {std::int64_t{133000000000000000}, "2022-06-18 04:26 UTC"},
        {std::string("133000000000000000"), "2022-06-18 04:26 UTC"},
        {std::int64_t{133541212790000000}, "2024-03-05 14:07 UTC"},  // 59 s cut off, not carried
        {std::int64_t{9223372036854775807}, "Unknown"},
        // The first and last shown minutes, and the values just outside them.
        {std::int64_t{-504911232000000000}, "0001-01-01 00:00 UTC"},
        {std::int64_t{-504911232000000001}, "Unknown"},
        {std::int64_t{2650467743999999999}, "9999-12-31 23:59 UTC"},
        {std::int64_t{2650467744000000000}, "Unknown"},
        {std::int64_t{-1}, "1600-12-31 23:59 UTC"},
        // Far below zero: the conversion must not overflow (a damaged or hostile attribute).
        {std::numeric_limits<std::int64_t>::min(), "Unknown"},
        {std::string("-9223372036854775808"), "Unknown"},
        {std::string("-9000000000000000000"), "Unknown"},
        {std::string("not a number"), "Unknown"},
        {std::string(""), "Unknown"},
        {std::string("20240305140759.0Z"), "Unknown"},
        {std::string("99999999999999999999999"), "Unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(filetime_to_str(c.value), c.expected) << scalar_text(c.value);
}

// Numbers and numeric text give the same results as in the FILETIME table. Empty text differs: it
// is "N/A" here but "Unknown" there. A finished date is shown to the minute, with its seconds
// dropped.
TEST(FormatAdTime, Table) {
    struct Case {
        DirectoryValue value;
        const char* expected;
    } cases[] = {
        {DirectoryValue{}, "N/A"},
        {DirectoryValue{""}, "N/A"},
        {DirectoryValue{std::int64_t{0}}, "N/A"},
        {DirectoryValue{"0"}, "N/A"},
        {DirectoryValue{utc(2024, 3, 5, 14, 7, 59)}, "2024-03-05 14:07 UTC"},
        {DirectoryValue{naive(2024, 3, 5, 14, 7, 59)}, "2024-03-05 14:07"},
        {DirectoryValue{utc(1601, 1, 1, 0, 0, 0)}, "1601-01-01 00:00 UTC"},
        {DirectoryValue{"20240305140759.0Z"}, "Unknown"},
        {DirectoryValue{std::int64_t{133541212790000000}}, "2024-03-05 14:07 UTC"},
        {DirectoryValue{"133541212790000000"}, "2024-03-05 14:07 UTC"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_ad_time(c.value), c.expected) << value_text(c.value);
}

// Only the DC parts count, in either letter case, joined by dots. Blanks before a part are
// dropped, but one at the end of a value stays, as "one .two" shows. Without a DC part the result
// is empty.
TEST(DomainFromBaseDn, Table) {
    EXPECT_EQ(domain_from_basedn("OU=Staff,DC=one,dc=two"), "one.two");
    EXPECT_EQ(domain_from_basedn("DC=one ,DC=two"), "one .two");
    EXPECT_EQ(domain_from_basedn(" dc=one, DC=two"), "one.two");
    EXPECT_EQ(domain_from_basedn("OU=Staff,O=Example"), "");
    EXPECT_EQ(domain_from_basedn(""), "");
}

// The dash replaces a missing, valueless or empty attribute only. A single blank and the number 0
// are real content and must be shown.
TEST(TextOrDash, Table) {
    DirectoryEntry e("CN=x");
    e.set("empty", DirectoryValue{""});
    e.set("none", DirectoryValue{});
    e.set("space", DirectoryValue{" "});
    e.set("zero", DirectoryValue{std::int64_t{0}});
    e.set("mail", DirectoryValue{"a@example.com"});
    EXPECT_EQ(text_or_dash(e, "absent"), "\u2014");
    EXPECT_EQ(text_or_dash(e, "none"), "\u2014");
    EXPECT_EQ(text_or_dash(e, "empty"), "\u2014");
    EXPECT_EQ(text_or_dash(e, "space"), " ");
    EXPECT_EQ(text_or_dash(e, "zero"), "0");
    EXPECT_EQ(text_or_dash(e, "MAIL"), "a@example.com");  // attribute names ignore case
}

// A first part without "=" is its own value, and only the first "=" separates, so CN=a=b gives
// a=b. A DN of one part has an empty parent.
TEST(DnRules, FirstRdnValueAndParent) {
    struct Case {
        const char* dn;
        const char* value;
        const char* parent;
    } cases[] = {
        {"CN=Jane Roe,OU=Staff,DC=one,DC=two", "Jane Roe", "OU=Staff,DC=one,DC=two"},
        {"CN=Solo", "Solo", ""},
        {"NoEquals,DC=x", "NoEquals", "DC=x"},
        // Escaped commas stay inside the value; the value is shown unescaped.
        {"CN=Roe\\, Jane,OU=Staff,DC=one,DC=two", "Roe, Jane", "OU=Staff,DC=one,DC=two"},
        {"CN=Back\\\\slash,DC=x", "Back\\slash", "DC=x"},
        {"CN=Hex\\2C Comma,DC=x", "Hex, Comma", "DC=x"},
        {"CN=a=b,DC=x", "a=b", "DC=x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(first_rdn_value(c.dn), c.value) << c.dn;
        EXPECT_EQ(parent_dn(c.dn), c.parent) << c.dn;
    }
    // parent_dn gives empty text where there is no parent; this variant puts a dash there for
    // display.
    EXPECT_EQ(parent_dn_or_dash(""), "\u2014");
    // Unlike first_rdn_value, this keeps the attribute name and the escaping, so the result can be
    // used in a DN again.
    EXPECT_EQ(first_rdn("CN=Roe\\, Jane,OU=Staff"), "CN=Roe\\, Jane");
    // Three parts, not four: the escaped comma does not split.
    EXPECT_EQ(split_dn("CN=Roe\\, Jane,OU=Staff,DC=x").size(), 3u);
}

TEST(DnRules, EscapeValueRoundTrips) {
    // The values cover the places where a DN needs escaping: a blank at either end, a leading "#",
    // and the separators, quote and backslash inside.
    for (std::string v : {"Roe, Jane", " lead", "trail ", "#hash", "a+b=c<d>e;f\"g\\h", "plain", "Zoë"}) {
        std::string dn = "CN=" + escape_dn_value(v) + ",OU=Staff,DC=x";
        EXPECT_EQ(first_rdn_value(dn), v) << dn;
        // The parent shows that no character of the value was taken for the end of the first part.
        EXPECT_EQ(parent_dn(dn), "OU=Staff,DC=x") << dn;
    }
    // The round trip would also pass with a hex escape such as \2C, so the exact form is fixed
    // here.
    EXPECT_EQ(escape_dn_value("Roe, Jane"), "Roe\\, Jane");
}

// The disabled flag is bit 2. 514 is 512 + 2 and 66050 is 66048 + 2, so each pair differs in that
// bit alone. A missing or empty value counts as enabled.
TEST(AccountFlags, DisabledBit) {
    EXPECT_FALSE(is_disabled(DirectoryValue{std::int64_t{512}}));
    EXPECT_TRUE(is_disabled(DirectoryValue{std::int64_t{514}}));
    EXPECT_TRUE(is_disabled(DirectoryValue{std::int64_t{66050}}));
    EXPECT_FALSE(is_disabled(DirectoryValue{std::int64_t{66048}}));
    EXPECT_TRUE(is_disabled(DirectoryValue{"514"}));
    EXPECT_FALSE(is_disabled(DirectoryValue{}));
    EXPECT_FALSE(is_disabled(DirectoryValue{""}));
}

// An account counts as locked only with a real lockout time. Zero, no value and the date
// 1601-01-01, which is zero as a FILETIME, all mean not locked.
TEST(AccountFlags, LockoutTest) {
    EXPECT_FALSE(is_locked_out(DirectoryValue{std::int64_t{0}}));
    EXPECT_FALSE(is_locked_out(DirectoryValue{"0"}));
    EXPECT_FALSE(is_locked_out(DirectoryValue{}));
    EXPECT_FALSE(is_locked_out(DirectoryValue{""}));
    EXPECT_FALSE(is_locked_out(DirectoryValue{utc(1601, 1, 1, 0, 0, 0)}));
    EXPECT_TRUE(is_locked_out(DirectoryValue{std::int64_t{133541212790000000}}));
    EXPECT_TRUE(is_locked_out(DirectoryValue{"133541212790000000"}));
    EXPECT_TRUE(is_locked_out(DirectoryValue{utc(2024, 3, 5, 14, 7, 59)}));
}

// Capitals sort before small letters, so Zeta comes before alpha. The two entries called beta have
// different DNs and both stay in the list.
TEST(NameList, SortedByCharacterCodeWithDuplicates) {
    auto list =
        DirectoryValue::list({std::string("CN=beta,DC=x"), std::string("CN=Alpha,DC=x"), std::string("CN=alpha,DC=x"),
                              std::string("CN=Zeta,DC=x"), std::string("CN=beta,OU=y,DC=x")});
    EXPECT_EQ(dn_name_list(list), (std::vector<std::string>{"Alpha", "Zeta", "alpha", "beta", "beta"}));
    // A single value, not wrapped in a list, still gives a list of one.
    EXPECT_EQ(dn_name_list(DirectoryValue{"CN=Only,DC=x"}), std::vector<std::string>{"Only"});
    EXPECT_TRUE(dn_name_list(DirectoryValue{}).empty());
}

TEST(FilterEscape, Rfc4515) {
    EXPECT_EQ(escape_filter_value("a*b"), "a\\2ab");
    EXPECT_EQ(escape_filter_value("(x)"), "\\28x\\29");
    EXPECT_EQ(escape_filter_value("back\\slash"), "back\\5cslash");
    // The input is a backslash followed by 2a. Only the backslash is replaced, giving \5c2a;
    // escaping it after the others would damage the escapes just written.
    EXPECT_EQ(escape_filter_value("\\2a"), "\\5c2a");  // backslashes first, escapes not escaped again
    // The length 5 is needed because a string built from the literal alone would end at the zero
    // byte.
    EXPECT_EQ(escape_filter_value(std::string("nul\0x", 5)), "nul\\00x");
    EXPECT_EQ(escape_filter_value("Zoë Café, Jr."), "Zoë Café, Jr.");
}
