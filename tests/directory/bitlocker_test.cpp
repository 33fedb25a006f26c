/*
 * Checks the BitLocker recovery key helpers on fixed inputs, with no directory server. The cases
 * follow a key ID from the text a person types, through the digits kept from it, to the LDAP
 * filter that searches for it. They then go the other way, from a stored object's name and GUID
 * bytes to the date, key ID and computer shown for a key. The tests share no state, so they can
 * run in any order.
 */
#include "directory/bitlocker.h"

#include <gtest/gtest.h>

using namespace tavimor;

namespace {

// Builds an entry as a search would return it. Leaving out the GUID leaves the attribute off the
// entry entirely, which makes the key ID depend on the name in `cn`.
DirectoryEntry recovery_entry(const std::string& dn, const std::string& cn, DirectoryValue guid = {},
                              const std::string& password = "000001-000002") {
    DirectoryEntry e(dn);
    e.set("cn", cn);
    if (!guid.is_none()) e.set("msFVE-RecoveryGuid", guid);
    e.set("msFVE-RecoveryPassword", password);
    return e;
}

}  // namespace

TEST(BitLockerKeyId, OnlyHexDigitsEightToThirtyTwo) {
    struct Case {
        const char* typed;
        // Empty means the typed text is refused as a whole. Dashes, braces and outer white space
        // are dropped, but an inner space or a character with a meaning in LDAP filters, such as *
        // or ), refuses the text instead of being skipped.
        std::optional<std::string> digits;
    } cases[] = {
        {"1a2b3c4d", "1A2B3C4D"},
        {"  1A2B3C4D\t", "1A2B3C4D"},
        {"{1A2B3C4D-5E6F-4A1B-8C9D-0E1F2A3B4C5D}", "1A2B3C4D5E6F4A1B8C9D0E1F2A3B4C5D"},
        {"1a2b3c4d5e6f4a1b8c9d0e1f2a3b4c5d", "1A2B3C4D5E6F4A1B8C9D0E1F2A3B4C5D"},
        {"1A2B-3C4D", "1A2B3C4D"},
        {"1A2B3C4", std::nullopt},                            // seven
        {"1A2B3C4D5E6F4A1B8C9D0E1F2A3B4C5D6", std::nullopt},  // thirty-three
        {"--{}--", std::nullopt},
        {"", std::nullopt},
        {"1A2B3C4G", std::nullopt},
        {"1A2B 3C4D", std::nullopt},
        {"1A2B3C4D*", std::nullopt},
        {"1A2B3C4D)(cn=*", std::nullopt},
        {"1A2B3C4D\\2a", std::nullopt},
        {"1A2B3C4D\n", "1A2B3C4D"},
        {"\xef\xbc\x91\x41\x32\x42\x33\x43\x34\x44", std::nullopt},  // a full-width digit
    };
    for (const auto& c : cases) EXPECT_EQ(key_id_digits(c.typed), c.digits) << c.typed;
}

TEST(BitLockerKeyId, FilterMatchesTheNameAndForAWholeIdTheGuid) {
    EXPECT_EQ(recovery_key_filter("1A2B3C4D"), "(&(objectClass=msFVE-RecoveryInformation)(|(cn=*{1A2B3C4D*)))");
    // The dash goes in after the eighth digit, as in the stored names, and the pattern stays open
    // at the end so that a partial ID matches as a prefix.
    EXPECT_EQ(recovery_key_filter("1A2B3C4D5E"), "(&(objectClass=msFVE-RecoveryInformation)(|(cn=*{1A2B3C4D-5E*)))");
    // Only all 32 digits add the GUID term, since an equality match needs all 16 bytes. The first
    // three groups are byte-reversed, so 1A2B3C4D becomes 4d 3c 2b 1a and 5E6F becomes 6f 5e,
    // while the last eight bytes keep their order.
    EXPECT_EQ(recovery_key_filter("1A2B3C4D5E6F4A1B8C9D0E1F2A3B4C5D"),
              "(&(objectClass=msFVE-RecoveryInformation)(|(cn=*{1A2B3C4D-5E6F-4A1B-8C9D-0E1F2A3B4C5D*)"
              "(msFVE-RecoveryGuid=\\4d\\3c\\2b\\1a\\6f\\5e\\1b\\4a\\8c\\9d\\0e\\1f\\2a\\3b\\4c\\5d)))");
}

TEST(BitLockerKeyId, GuidBytesInWindowsOrder) {
    const Bytes stored = {0x4d, 0x3c, 0x2b, 0x1a, 0x6f, 0x5e, 0x1b, 0x4a,
                          0x8c, 0x9d, 0x0e, 0x1f, 0x2a, 0x3b, 0x4c, 0x5d};
    EXPECT_EQ(guid_text(stored), "1A2B3C4D-5E6F-4A1B-8C9D-0E1F2A3B4C5D");
    EXPECT_EQ(guid_bytes("1A2B3C4D5E6F4A1B8C9D0E1F2A3B4C5D"), stored);
    // Input of the wrong size gives an empty result in both directions: 15 bytes here, 8 digits
    // below.
    EXPECT_EQ(guid_text(Bytes(15, 0)), "");
    EXPECT_EQ(guid_bytes("1A2B3C4D"), Bytes{});
}

// Names as Windows writes them, and damaged ones: each part read only when it
// is exactly right, never past the end of the text.
TEST(BitLockerName, DateAndKeyIdAreReadDefensively) {
    const std::string guid = "{1A2B3C4D-5E6F-4A1B-8C9D-0E1F2A3B4C5D}";
    const std::string key = "1A2B3C4D-5E6F-4A1B-8C9D-0E1F2A3B4C5D";
    struct Case {
        std::string name;
        // Subtracting the offset gives UTC: 12:34:56-08:00 becomes 20:34:56, and 05:34:56+09:00 on
        // 1 February becomes 20:34:56 the day before. Date and key ID fail separately, so a bad
        // month keeps the key ID and a malformed GUID in braces keeps the date.
        std::optional<std::int64_t> utc_seconds;
        std::string key_id;
    } cases[] = {
        {"2024-01-31T12:34:56-08:00" + guid, 1706733296, key},  // 2024-01-31 20:34:56 UTC
        {"2024-01-31T20:34:56+00:00" + guid, 1706733296, key},
        {"2024-01-31T20:34:56Z" + guid, 1706733296, key},
        {"2024-02-01T05:34:56+09:00" + guid, 1706733296, key},
        {"2024-01-31T12:34:56-08:00{1a2b3c4d-5e6f-4a1b-8c9d-0e1f2a3b4c5d}", 1706733296, key},
        {"1970-01-01T00:00:00Z" + guid, 0, key},
        {"2024-02-29T00:00:00Z" + guid, 1709164800, key},
        {"2023-02-29T00:00:00Z" + guid, std::nullopt, key},  // no such day
        {"2024-13-01T00:00:00Z" + guid, std::nullopt, key},
        {"2024-01-31T24:00:00Z" + guid, std::nullopt, key},
        {"2024-01-31T12:34:56-15:00" + guid, std::nullopt, key},
        {"2024-01-31 12:34:56-08:00" + guid, std::nullopt, key},
        {"2024-01-31T12:34:56" + guid, std::nullopt, key},
        {"0000-01-01T00:00:00Z" + guid, std::nullopt, key},
        {"+024-01-31T12:34:56Z" + guid, std::nullopt, key},
        {guid, std::nullopt, key},
        {"2024-01-31T12:34:56-08:00{1A2B3C4D-5E6F-4A1B-8C9D-0E1F2A3B4C5}", 1706733296, ""},
        {"2024-01-31T12:34:56-08:00{1A2B3C4D5E6F-4A1B-8C9D-0E1F2A3B4C5D}", 1706733296, ""},
        {"2024-01-31T12:34:56-08:00{1A2B3C4D-5E6F-4A1B-8C9D-0E1F2A3B4C5G}", 1706733296, ""},
        {"2024-01-31T12:34:56-08:00" + guid + " ", std::nullopt, ""},
        {"2024-01-31T12:34:56-08:00", std::nullopt, ""},
        {"}", std::nullopt, ""},
        {"{}", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const RecoveryName parsed = parse_recovery_name(c.name);
        EXPECT_EQ(parsed.utc_seconds, c.utc_seconds) << c.name;
        EXPECT_EQ(parsed.key_id, c.key_id) << c.name;
    }
}

// Newest first; a name without a readable date last. The key ID comes from
// msFVE-RecoveryGuid when it is a GUID, else from the name.
TEST(BitLockerKeys, NewestFirstWithTheirComputers) {
    const Bytes guid = {0x4d, 0x3c, 0x2b, 0x1a, 0x6f, 0x5e, 0x1b, 0x4a, 0x8c, 0x9d, 0x0e, 0x1f, 0x2a, 0x3b, 0x4c, 0x5d};
    // Listed oldest last-wanted first: the undated entry, then 2023, then 2024, so the expected
    // result is the exact reverse and cannot come from keeping the input order.
    const std::vector<DirectoryEntry> entries = {
        recovery_entry("CN=damaged,CN=PC1,OU=Fleet,DC=x", "damaged", Scalar(Bytes{1, 2})),
        recovery_entry("CN=2023-06-01T09:00:00\\+02:00{0A1B2C3D-1111-4222-8333-444455556666},CN=PC1,OU=Fleet,DC=x",
                       "2023-06-01T09:00:00+02:00{0A1B2C3D-1111-4222-8333-444455556666}"),
        recovery_entry("CN=x,CN=Roe\\, Jane's PC,OU=Fleet,DC=x",
                       "2024-01-31T12:34:56-08:00{FFFFFFFF-0000-0000-0000-000000000000}", Scalar(guid)),
    };
    const auto keys = recovery_keys_from(entries);
    // Stops the test on a wrong count, because the checks below index up to keys[2].
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].key_id, "1A2B3C4D-5E6F-4A1B-8C9D-0E1F2A3B4C5D");  // the stored GUID decides
    EXPECT_EQ(keys[0].date, "2024-01-31 20:34 UTC");
    EXPECT_EQ(keys[0].computer, "Roe, Jane's PC");
    // The DN keeps the escaped comma, while the computer name above has it unescaped.
    EXPECT_EQ(keys[0].computer_dn, "CN=Roe\\, Jane's PC,OU=Fleet,DC=x");
    EXPECT_EQ(keys[1].key_id, "0A1B2C3D-1111-4222-8333-444455556666");
    // 09:00 at +02:00 is 07:00 UTC, and the seconds are dropped.
    EXPECT_EQ(keys[1].date, "2023-06-01 07:00 UTC");
    EXPECT_EQ(keys[1].computer, "PC1");
    // Neither source gives an ID here: the GUID value has two bytes, not 16, and the name has no
    // braces. The key is still listed with its password.
    EXPECT_EQ(keys[2].key_id, "");
    EXPECT_EQ(keys[2].date, "Unknown");
    EXPECT_EQ(keys[2].password, "000001-000002");
}
