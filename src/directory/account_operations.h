#pragma once
// The writes of the account panels, each on a bound connection and a DN
// already resolved. None throws: every failure comes back as an Outcome.
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "directory/account_changes.h"
#include "directory/directory_connection.h"
#include "directory/outcome.h"
#include "directory/session.h"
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

// The account a reset is for, read once when the reset dialog opens: the
// reset writes to this very DN and decides from these values what it writes
// and what it claims.
struct ResetTarget {
    std::string dn;        // as checked and read, not as the server spelled it back
    QString display_name;  // empty when the account has none
    bool password_never_expires = false;
    std::int64_t lockout_time = 0;  // non-zero: the account was locked out
    std::int64_t pwd_last_set = 0;  // to tell afterwards whether a reset whose answer was lost took effect
};
// Reads the account at `user_dn`; "User not found." when it is not there,
// else the server's or the connection's error text.
Result<ResetTarget> read_reset_target(DirectoryConnection& conn, const std::string& user_dn);

struct PasswordReset {
    QString password;  // exactly as typed or generated; overwritten at the end when no one else shares it
    bool must_change = true;
    bool unlock = true;

    PasswordReset(QString password, bool must_change, bool unlock)
        : password(std::move(password)), must_change(must_change), unlock(unlock) {}
    PasswordReset(const PasswordReset&) = delete;
    PasswordReset& operator=(const PasswordReset&) = delete;
    ~PasswordReset() { wipe_text(password); }
};
struct PasswordResetOutcome : Outcome {
    // The new password took effect (also when a later part did not).
    bool password_set = false;
};
// Where a reset whose answer was lost is read back: a new connection opened
// from the same session (none: the outcome stays unknown).
struct ReadBack {
    const DirectorySession* session = nullptr;
    Security security = Security::Ldaps;
};
// Sets a new password (which needs an encrypted connection) on `target.dn`
// and, as asked, expires it and clears the lockout, all in one modify. "Must
// change" is left out for an account whose password never expires, and the
// lockout is cleared, and the account said to be unlocked, only when it was
// locked out when it was read. When the directory refuses that modify for a
// reason other than the password itself, the parts are written one by one
// (password, expiry, lockout) and the outcome says which took effect.
//
// When the connection fails after the password was sent and before the
// answer came, the account is read back over a new connection from
// `read_back`: the outcome is then that of the write that succeeded, or
// "ERROR: {e}" when it did not take effect; when that cannot be told, it is
// "UNKNOWN: sent, no answer ({e})" with a box that says so.
PasswordResetOutcome reset_password(DirectoryConnection& conn, const ResetTarget& target, const QString& username,
                                    const PasswordReset& reset, const ReadBack& read_back = {});

}  // namespace tavimor
