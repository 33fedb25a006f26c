// The lockout window's reasoning without a directory: when a lock still
// holds, where an unlock goes, how the policy is worded, and which domain
// controller wrote the lock, from either form of replication metadata.
#include "directory/lockout_status.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tavimor;

namespace {

// One minute in the 100-nanosecond ticks that lockoutTime and the policy durations use:
// 600,000,000.
constexpr std::int64_t MINUTE = 60 * 10000000LL;

// An id of 0 leaves invocation_id empty; another value fills all 16 bytes with it, the same
// pattern that metadata() writes, so the two can be matched.
DcRow dc(const std::string& host, bool pdc = false, unsigned char id = 0) {
    DcRow row{host, "Site", pdc, false, std::nullopt, {}, {}};
    if (id) row.invocation_id.assign(16, id);
    return row;
}

// Only the flags that unlock_targets decides on are set; the other fields keep their defaults.
DcLockout row(const std::string& host, bool pdc, bool answered, bool locked) {
    DcLockout r;
    r.dc = dc(host, pdc);
    r.answered = answered;
    r.locked = locked;
    return r;
}

// Writes the lowest byte first, as the metadata blob stores its integers: le(0x00090296, 4) gives
// the bytes 96 02 09 00. At most 8 bytes may be asked for, since a larger shift of a 64-bit value
// is undefined.
std::string le(std::uint64_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
}

// replPropertyMetaData with one entry for lockoutTime, written by the domain controller `id`.
std::string metadata(unsigned char id) {
    // A 16-byte header, whose third integer is the entry count 1, followed by one 48-byte entry.
    // Inside the entry the 16-byte invocation id starts at offset 32 of the blob, after the
    // attribute id, the version and the time. The whole is 64 bytes, so a change to any width
    // moves everything behind it.
    return le(1, 4) + le(0, 4) + le(1, 4) + le(0, 4) + le(0x00090296, 4) + le(2, 4) + le(1, 8) +
           std::string(16, static_cast<char>(id)) + le(10, 8) + le(11, 8);
}

}  // namespace

TEST(LockoutStatus, ALockHoldsForItsDurationOnly) {
    const std::int64_t locked_at = 134000000000000000LL;
    // The values are the threshold, the lock's duration, the counting window and the DN of a
    // password settings object, empty for the domain's own policy. A duration of 0 means that the
    // lock does not end by itself.
    LockoutPolicy thirty{5, 30 * MINUTE, 30 * MINUTE, {}};
    LockoutPolicy until_unlocked{5, 0, 30 * MINUTE, {}};
    const struct {
        std::int64_t lockout_time;
        const LockoutPolicy& policy;
        std::int64_t now;
        bool holds;
    } cases[] = {
        {0, thirty, locked_at, false},             // never locked
        {locked_at, thirty, locked_at + 1, true},  // just locked
        {locked_at, thirty, locked_at + 30 * MINUTE - 1, true},
        {locked_at, thirty, locked_at + 30 * MINUTE, false},           // the duration is over: set, but no lock
        {locked_at, until_unlocked, locked_at + 1000 * MINUTE, true},  // until an administrator unlocks it
    };
    // The end is exclusive: one tick before 30 minutes the lock holds, at exactly 18,000,000,000
    // ticks it no longer does. A failure prints the ticks since the lock, which tells the rows
    // apart.
    for (const auto& c : cases) EXPECT_EQ(lock_holds(c.lockout_time, c.policy, c.now), c.holds) << c.now - locked_at;
}

TEST(LockoutStatus, TheUnlockGoesToThePdcAndWhereTheLockIs) {
    // The PDC emulator even when it did not answer; the others only where they hold the lock.
    const auto hosts = [](const std::vector<DcRow>& dcs) {
        // Keeps the order of the targets, so the comparisons below check the order as well as the
        // choice.
        std::vector<std::string> names;
        for (const auto& d : dcs) names.push_back(d.host);
        return names;
    };
    // dc3 answered but holds no lock, and dc4 is marked locked but did not answer; both are left
    // out. Only the PDC emulator is exempt from having to answer.
    EXPECT_EQ(hosts(unlock_targets({row("dc1", true, false, false), row("dc2", false, true, true),
                                    row("dc3", false, true, false), row("dc4", false, false, true)})),
              (std::vector<std::string>{"dc1", "dc2"}));
    // No PDC emulator known: every one that answered.
    EXPECT_EQ(hosts(unlock_targets({row("dc1", false, true, false), row("dc2", false, false, false)})),
              (std::vector<std::string>{"dc1"}));
}

TEST(LockoutStatus, PolicyWording) {
    // The threshold comes first in the policy, then the duration, then the window, while the
    // sentence names the window before the duration.
    EXPECT_EQ(lockout_policy_text({5, 30 * MINUTE, 30 * MINUTE, {}}).toStdString(),
              "Lockout policy (domain): 5 bad passwords within 30 minutes lock the account for 30 minutes");
    // 90 seconds is no whole number of minutes, so it is worded in seconds. The settings object
    // appears by the first name of its DN only.
    EXPECT_EQ(lockout_policy_text({1, 0, 90 * 10000000LL, "CN=Helpdesk PSO,CN=Password Settings Container,CN=System"})
                  .toStdString(),
              "Lockout policy (password settings object Helpdesk PSO): 1 bad password within 90 seconds lock the "
              "account until an administrator unlocks it");
    // The largest unit that divides evenly is used: 120 minutes become 2 hours and 24 * 60 minutes
    // become 1 day.
    EXPECT_EQ(lockout_policy_text({3, 120 * MINUTE, 24 * 60 * MINUTE, {}}).toStdString(),
              "Lockout policy (domain): 3 bad passwords within 1 day lock the account for 2 hours");
    // A threshold of 0 switches lockout off, so no window or duration is worded.
    EXPECT_EQ(lockout_policy_text({0, 0, 0, {}}).toStdString(),
              "Lockout policy (domain): accounts are never locked out");
}

TEST(LockoutStatus, TheLockIsTracedToTheDomainControllerThatWroteIt) {
    // The ids differ, so the binary form can be traced by invocation id alone.
    const std::vector<DcRow> dcs = {dc("dc1.example.org", true, 0x11), dc("dc2.example.org", false, 0x22)};

    DirectoryEntry samba("CN=u");
    // The second set() below replaces this empty value; the origin is then read from the full
    // blob.
    samba.set("replPropertyMetaData", Scalar(Bytes{}));
    const std::string blob = metadata(0x22);
    samba.set("replPropertyMetaData", Scalar(Bytes(blob.begin(), blob.end())));
    EXPECT_EQ(lock_origin(samba, dcs), "dc2.example.org");

    // An id that belongs to none of the listed domain controllers gives an empty origin instead of
    // a guess.
    DirectoryEntry unknown("CN=u");
    const std::string other = metadata(0x33);
    unknown.set("replPropertyMetaData", Scalar(Bytes(other.begin(), other.end())));
    EXPECT_EQ(lock_origin(unknown, dcs), "");
    DirectoryEntry damaged("CN=u");
    // One byte short, 63 of 64. The invocation id is still whole, yet the truncated blob must give
    // no origin.
    damaged.set("replPropertyMetaData", Scalar(Bytes(blob.begin(), blob.end() - 1)));
    EXPECT_EQ(lock_origin(damaged, dcs), "");

    // Windows: the XML form names the domain controller's nTDSDSA.
    DirectoryEntry windows("CN=u");
    // The pwdLastSet value comes first and names DC2, so taking the first value without checking
    // its attribute would give the wrong answer. The last value is malformed and must not spoil
    // the one found. CN=DC1 has to lead to the row dc1.example.org although case and domain suffix
    // differ.
    windows.set("msDS-ReplAttributeMetaData",
                DirectoryValue::list(
                    {Scalar(std::string("<DS_REPL_ATTR_META_DATA><pszAttributeName>pwdLastSet</pszAttributeName>"
                                        "<pszLastOriginatingDsaDN>CN=NTDS Settings,CN=DC2,CN=Servers,CN=S,CN=Sites,"
                                        "CN=Configuration,DC=example,DC=org</pszLastOriginatingDsaDN>"
                                        "</DS_REPL_ATTR_META_DATA>")),
                     Scalar(std::string("<DS_REPL_ATTR_META_DATA><pszAttributeName>lockoutTime</pszAttributeName>"
                                        "<pszLastOriginatingDsaDN>CN=NTDS Settings,CN=DC1,CN=Servers,CN=S,CN=Sites,"
                                        "CN=Configuration,DC=example,DC=org</pszLastOriginatingDsaDN>"
                                        "</DS_REPL_ATTR_META_DATA>")),
                     Scalar(std::string("<not xml"))}));
    EXPECT_EQ(lock_origin(windows, dcs), "dc1.example.org");
}
