#pragma once
// What the account operations write and read, free of widgets: the flipped
// userAccountControl, the new user's names and password value, and the typed
// list of a bulk run.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "directory/directory_value.h"

namespace tavimor {

// userAccountControl with only the ACCOUNTDISABLE bit set (disabled) or cleared.
std::int64_t with_account_disabled(std::int64_t user_account_control, bool disabled);

// An attribute as a whole number (userAccountControl, a count, a FILETIME):
// its first value, decoded or as decimal text; nothing when it is absent or not a number.
std::optional<std::int64_t> whole_number(const DirectoryValue& value);

// The value of unicodePwd: the password in double quotes, as UTF-16LE without
// byte-order mark.
Bytes unicode_pwd_value(const QString& password);

// Overwrites the characters when this is their last copy (no other QString
// shares them), then empties the text.
void wipe_text(QString& text);

// The names a new user is created under.
struct NewUserNames {
    QString display_name;  // "{first} {last}", as typed
    QString cn;            // the display name with every comma made a space
    QString dn;            // "CN={cn},{dest_ou}", the CN escaped for the DN
    QString upn;           // "{sam}@{domain}", or the bare {sam} without DC parts in the Base DN
};
NewUserNames new_user_names(const QString& first, const QString& last, const QString& sam, const QString& dest_ou,
                            const QString& basedn);

// A typed list of names, one per line: each line trimmed, blank lines and exact
// (case-sensitive) repeats dropped, in order of first appearance.
std::vector<QString> unique_names(const QString& text);

}  // namespace tavimor
