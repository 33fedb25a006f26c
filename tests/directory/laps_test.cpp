/*
 * Checks how a LAPS password is read out of a computer's directory entry. A table of hand-built
 * entries goes through read_laps_entry, and each result is compared on password, source,
 * expiration and the encrypted-only flag. A second test pins laps_value_is_set, the rule for which
 * values count as present. The entries are made in memory, so no directory is needed.
 */
#include "directory/laps.h"

#include <gtest/gtest.h>

using namespace tavimor;

namespace {

// Holding a DirectoryValue lets a table row mix text, integers and bytes in one braced list.
struct Attr {
    const char* name;
    DirectoryValue value;
};

DirectoryEntry entry_with(std::initializer_list<Attr> attrs) {
    DirectoryEntry e("CN=PC,DC=x");
    for (const auto& a : attrs) e.set(a.name, a.value);
    return e;
}

const DirectoryValue BYTES(Scalar(Bytes{1, 2, 3}));
// An attribute that is there but holds zero bytes, as opposed to one that was never set. Both have
// to read as no password.
const DirectoryValue NO_BYTES(Scalar(Bytes{}));
// Expiry times count 100-nanosecond ticks from 1601-01-01 UTC: 13,348,540,800 seconds times
// 10,000,000 gives this value.
constexpr std::int64_t EXP_2024 = 133485408000000000LL;  // 2024-01-01 00:00 UTC
constexpr std::int64_t EXP_2035 = 136956960000000000LL;  // 2035-01-01 00:00 UTC

}  // namespace

// An empty optional and an empty string mean different things here: {"p":""} yields the password
// "", while JSON without a usable p yields none. In both cases the source stays "Windows LAPS",
// because msLAPS-Password itself was set. The source is empty only when neither clear-text
// attribute holds a value, and encrypted_only needs that as well as a non-empty encrypted value.
TEST(LapsReading, PrecedenceAndOutcome) {
    struct Case {
        const char* what;
        DirectoryEntry entry;
        std::optional<std::string> password;
        std::string source;
        std::optional<std::string> expiration;
        bool encrypted_only;
    } cases[] = {
        {"legacy with expiry", entry_with({{"ms-Mcs-AdmPwd", "legacy-1"}, {"ms-Mcs-AdmPwdExpirationTime", EXP_2024}}),
         "legacy-1", "Legacy LAPS", "2024-01-01 00:00 UTC", false},
        {"legacy, expiry 0",
         entry_with({{"ms-Mcs-AdmPwd", "legacy-2"}, {"ms-Mcs-AdmPwdExpirationTime", std::int64_t{0}}}), "legacy-2",
         "Legacy LAPS", std::nullopt, false},
        {"legacy, expiry as text",
         entry_with({{"ms-Mcs-AdmPwd", "legacy-3"}, {"ms-Mcs-AdmPwdExpirationTime", "136956960000000000"}}), "legacy-3",
         "Legacy LAPS", "2035-01-01 00:00 UTC", false},
        {"both: legacy wins with its own expiry",
         entry_with({{"ms-Mcs-AdmPwd", "legacy-4"},
                     {"ms-Mcs-AdmPwdExpirationTime", EXP_2024},
                     {"msLAPS-Password", R"({"p":"win-4"})"},
                     {"msLAPS-PasswordExpirationTime", EXP_2035}}),
         "legacy-4", "Legacy LAPS", "2024-01-01 00:00 UTC", false},
        {"empty legacy falls through",
         entry_with({{"ms-Mcs-AdmPwd", ""},
                     {"ms-Mcs-AdmPwdExpirationTime", EXP_2024},
                     {"msLAPS-Password", R"({"n":"a","p":"win-5","t":"1"})"}}),
         "win-5", "Windows LAPS", std::nullopt, false},
        {"windows with expiry",
         entry_with({{"msLAPS-Password", R"({"p":"win-6"})"}, {"msLAPS-PasswordExpirationTime", EXP_2035}}), "win-6",
         "Windows LAPS", "2035-01-01 00:00 UTC", false},
        {"JSON without p, encrypted ignored",
         entry_with({{"msLAPS-Password", R"({"n":"Administrator"})"}, {"msLAPS-EncryptedPassword", BYTES}}),
         std::nullopt, "Windows LAPS", std::nullopt, false},
        {"not JSON", entry_with({{"msLAPS-Password", "p=plain"}, {"msLAPS-PasswordExpirationTime", EXP_2035}}),
         std::nullopt, "Windows LAPS", "2035-01-01 00:00 UTC", false},
        {"JSON array", entry_with({{"msLAPS-Password", R"(["p","x"])"}}), std::nullopt, "Windows LAPS", std::nullopt,
         false},
        {"p not a string", entry_with({{"msLAPS-Password", R"({"p":12345})"}}), std::nullopt, "Windows LAPS",
         std::nullopt, false},
        {"p empty", entry_with({{"msLAPS-Password", R"({"p":""})"}}), "", "Windows LAPS", std::nullopt, false},
        {"encrypted only", entry_with({{"msLAPS-EncryptedPassword", BYTES}}), std::nullopt, "", std::nullopt, true},
        {"empty encrypted value", entry_with({{"msLAPS-EncryptedPassword", NO_BYTES}}), std::nullopt, "", std::nullopt,
         false},
        {"nothing", entry_with({{"ms-Mcs-AdmPwdExpirationTime", EXP_2024}}), std::nullopt, "", std::nullopt, false},
    };
    // EXPECT rather than ASSERT, so one wrong field does not hide the others or the later rows;
    // c.what names the row that failed.
    for (const auto& c : cases) {
        const LapsReading r = read_laps_entry(c.entry);
        EXPECT_EQ(r.password, c.password) << c.what;
        EXPECT_EQ(r.source, c.source) << c.what;
        EXPECT_EQ(r.expiration, c.expiration) << c.what;
        EXPECT_EQ(r.encrypted_only, c.encrypted_only) << c.what;
    }
}

// Emptiness depends on the type: no value, empty text, integer 0 and zero bytes are unset. Text is
// not trimmed, so a single space counts as set.
TEST(LapsReading, WhatCountsAsSet) {
    EXPECT_FALSE(laps_value_is_set(DirectoryValue()));
    EXPECT_FALSE(laps_value_is_set(DirectoryValue("")));
    EXPECT_FALSE(laps_value_is_set(DirectoryValue(std::int64_t{0})));
    EXPECT_FALSE(laps_value_is_set(NO_BYTES));
    EXPECT_TRUE(laps_value_is_set(DirectoryValue(" ")));
    EXPECT_TRUE(laps_value_is_set(DirectoryValue(std::int64_t{1})));
    EXPECT_TRUE(laps_value_is_set(BYTES));
}
