#pragma once
// The writes of the account panels, each on a bound connection and a DN
// already resolved. None throws: every failure comes back as an Outcome.
#include <QString>
#include <string>

#include "directory/account_changes.h"
#include "directory/directory_connection.h"
#include "directory/outcome.h"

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

}  // namespace tavimor
