#pragma once
// Why an account is locked, and where. Each domain controller keeps its own
// count of bad passwords and its own last logon (they never replicate), while
// lockoutTime replicates, so a lock written on one domain controller reaches
// the others only later, and an unlock too. The "Lockout Status" window reads
// the account on every domain controller of the domain, one base read each,
// all at once, and unlocks it on the PDC emulator and on every domain
// controller that still holds the lock.
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "directory/dc_list.h"
#include "directory/directory_connection.h"
#include "directory/outcome.h"
#include "directory/session.h"
#include "storage/result.h"

namespace tavimor {

// The lockout rules that apply to one account: from its password settings
// object when it has one, else from the domain head. Durations in 100 ns
// ticks, as positive numbers.
struct LockoutPolicy {
    std::int64_t threshold = 0;  // bad passwords before the lock; 0: never locked
    std::int64_t duration = 0;   // 0: until an administrator unlocks it
    std::int64_t observation_window = 0;
    std::string pso_dn;  // the password settings object, empty for the domain's policy
};

// What is the same on every domain controller: the account, its policy, its password's expiry.
struct LockoutHead {
    std::string dn;
    LockoutPolicy policy;
    // FILETIME of the password's expiry; nothing when it never expires.
    std::optional<std::int64_t> password_expires;
};

// The account as one domain controller holds it.
struct DcLockout {
    DcRow dc;
    bool answered = false;
    std::string unreachable;  // why it could not be read, when it was not
    // Each attribute as the domain controller holds it; nothing when it holds none.
    std::optional<std::int64_t> bad_pwd_count, bad_password_time, pwd_last_set, lockout_time, last_logon;
    bool locked = false;
    // The domain controller where the lock it holds was written, when it says and we know it.
    std::string lock_origin;
};

// Reads the account's policy and password expiry over `conn`.
Result<LockoutHead> read_lockout_head(DirectoryConnection& conn, const std::string& user_dn);

// Whether a lock written at `lockout_time` still holds at `now` (both FILETIME) under `policy`.
bool lock_holds(std::int64_t lockout_time, const LockoutPolicy& policy, std::int64_t now);
// The current time as FILETIME.
std::int64_t filetime_now();

// The policy as the window's header says it: "Lockout policy (domain): 5 bad
// passwords within 5 minutes lock the account for 5 minutes".
QString lockout_policy_text(const LockoutPolicy& policy);

// The host of the domain controller of `dcs` that wrote the lockoutTime of
// the account read in `entry`: from msDS-ReplAttributeMetaData where the
// server gives it, else from the invocation ID in replPropertyMetaData;
// empty when neither tells.
std::string lock_origin(const DirectoryEntry& entry, const std::vector<DcRow>& dcs);

// Reads the account on one domain controller over `conn`, with one base
// read; `dcs` names the originating domain controller of the lock.
DcLockout read_lockout_on(DirectoryConnection& conn, const DcRow& dc, const std::string& user_dn,
                          const LockoutPolicy& policy, const std::vector<DcRow>& dcs);

// Reads the account on every domain controller of `dcs` at once, each over a
// connection of its own bounded by the connect timeout; `on_row` is called
// (from any thread) with each row's index as soon as it is read. Gives the
// rows in the order of `dcs`.
std::vector<DcLockout> read_lockout_everywhere(const DirectorySession& session, const std::string& user_dn,
                                               const std::vector<DcRow>& dcs, const LockoutPolicy& policy,
                                               const std::function<void(size_t, const DcLockout&)>& on_row);

// Where an unlock goes: the PDC emulator (answering or not), and every
// domain controller that answered and holds the lock; when no PDC emulator
// is known, every domain controller that answered. In the order of `rows`.
std::vector<DcRow> unlock_targets(const std::vector<DcLockout>& rows);

// Writes lockoutTime 0 to `user_dn` on every domain controller of `dcs` at once and words
// the outcome: the box text and the action-log result ("SUCCESS (on {dcs})",
// "PARTIAL: unlocked on {dcs}; not on {dc}: {reason}", "FAILED: {result}",
// "ERROR: {e}").
Outcome unlock_everywhere(const DirectorySession& session, const std::string& user_dn, const std::vector<DcRow>& dcs,
                          const QString& username);

}  // namespace tavimor
