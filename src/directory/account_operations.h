#pragma once
// The writes of the account panels, each on a bound connection and a DN
// already resolved. None throws: every failure comes back as an Outcome.
#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "directory/account_changes.h"
#include "directory/directory_connection.h"
#include "directory/outcome.h"
#include "storage/result.h"

namespace tavimor {

Outcome change_group_membership(DirectoryConnection& conn, const std::string& user_dn, const std::string& group_dn,
                                bool add, const QString& username, const QString& groupname);

// Where an unlock was asked for: the Target Operations panel or the locked-out report.
enum class UnlockSource { TargetOperations, LockedOutReport };
Outcome unlock_account(DirectoryConnection& conn, const std::string& user_dn, const QString& username,
                       UnlockSource source);

// Sets or clears the disabled flag, keeping every other flag as it is.
Outcome set_account_disabled(DirectoryConnection& conn, const std::string& user_dn, bool disable,
                             const QString& username);

Outcome move_user(DirectoryConnection& conn, const std::string& user_dn, const QString& dest_ou,
                  const QString& username);

struct NewUser {
    QString first, last, sam;
    QString password;  // exactly as typed
    bool must_change_password = true;
    NewUserNames names;
};
// Adds the account enabled, with its password and, when asked, an expired
// password, in one add (the password needs an encrypted connection). A
// refused add leaves nothing in the directory; the box says what exists.
Outcome create_user(DirectoryConnection& conn, const NewUser& user);

// userAccountControl's DONT_EXPIRE_PASSWORD: "must change at next logon" has no effect on such an account.
constexpr std::int64_t PASSWORD_NEVER_EXPIRES_FLAG = 65536;

// What the reset dialog shows of the account it resets.
struct ResetTarget {
    std::string dn;
    QString display_name;  // empty when the account has none
    bool password_never_expires = false;
};
// Reads the account at `user_dn`; "User not found." when it is not there,
// else the server's or the connection's error text.
Result<ResetTarget> read_reset_target(DirectoryConnection& conn, const std::string& user_dn);

struct PasswordReset {
    QString password;  // exactly as typed or generated
    bool must_change = true;
    bool unlock = true;
};
struct PasswordResetOutcome : Outcome {
    // The new password took effect (also when a later part did not).
    bool password_set = false;
};
// Sets a new password (which needs an encrypted connection) and, as asked,
// expires it and clears the lockout, all in one modify. When the directory
// refuses that modify for a reason other than the password itself, the parts
// are written one by one (password, expiry, lockout) and the outcome says
// which took effect. "Must change" is left out for an account whose password
// never expires, where it would have no effect.
PasswordResetOutcome reset_password(DirectoryConnection& conn, const std::string& user_dn, const QString& username,
                                    const PasswordReset& reset);

}  // namespace tavimor
