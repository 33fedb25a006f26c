#pragma once
// BitLocker recovery information: the msFVE-RecoveryInformation objects kept
// below a computer's object, one per recovery key. Each is named
// "{date and time}{key ID}" and holds the 48-digit recovery password, which
// the directory hands out only to accounts allowed to read it (and hides the
// object itself from the others), over a protected connection.
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "directory/directory_connection.h"
#include "directory/directory_entry.h"
#include "storage/result.h"

namespace tavimor {

inline const QString BITLOCKER_ACTION = QStringLiteral("Retrieve BitLocker Key");

inline const std::vector<std::string> RECOVERY_ATTRIBUTES = {"cn", "msFVE-RecoveryGuid", "msFVE-RecoveryPassword"};
inline constexpr const char* RECOVERY_OBJECT_FILTER = "(objectClass=msFVE-RecoveryInformation)";

// A key ID as the operator typed it: surrounding blanks, braces and dashes
// dropped, then 8 to 32 hexadecimal digits, given in upper case. Nothing for
// anything else.
std::optional<std::string> key_id_digits(const std::string& typed);

// The recovery objects whose key ID begins with `digits` (from key_id_digits):
// by the key ID in the object's name, and for a whole key ID also by
// msFVE-RecoveryGuid itself.
std::string recovery_key_filter(const std::string& digits);

// A GUID in the byte order Windows stores it (the first three fields little
// endian) as "1A2B3C4D-5E6F-4A1B-8C9D-0E1F2A3B4C5D"; empty unless 16 bytes.
std::string guid_text(const Bytes& bytes);
// The bytes of a GUID given as 32 hexadecimal digits, in that order.
Bytes guid_bytes(const std::string& digits);

// What an object's name says: "2024-01-31T12:34:56-08:00{1A2B3C4D-...}".
// Each part is left empty when it cannot be read; nothing here trusts the name.
struct RecoveryName {
    std::optional<std::int64_t> utc_seconds;  // the date and time, as seconds since 1970 UTC
    std::string key_id;                       // the GUID in upper case, without braces
};
RecoveryName parse_recovery_name(std::string_view name);

// One recovery key as the window lists it.
struct RecoveryKey {
    std::string dn;           // the recovery object's
    std::string computer_dn;  // the computer it belongs to (its parent)
    std::string computer;     // that computer's name
    std::string key_id;       // from msFVE-RecoveryGuid, else from the name
    std::string date;         // "2024-01-31 20:34 UTC", or "Unknown"
    std::optional<std::int64_t> utc_seconds;
    std::string password;  // empty when none was read
};

// The keys of `entries`, newest first (those without a readable date last).
std::vector<RecoveryKey> recovery_keys_from(const std::vector<DirectoryEntry>& entries);

// Every recovery object below the computer, with its password.
Result<std::vector<RecoveryKey>> read_recovery_keys(DirectoryConnection& conn, const std::string& computer_dn);
// The recovery objects below `base` whose key ID begins with `digits`;
// their passwords are not asked for (read_recovery_passwords does that).
Result<std::vector<RecoveryKey>> find_recovery_keys(DirectoryConnection& conn, const std::string& base,
                                                    const std::string& digits);
// Reads each key's password from its own object.
Result<std::vector<RecoveryKey>> read_recovery_passwords(DirectoryConnection& conn, std::vector<RecoveryKey> keys);

// Overwrites the password's bytes before it is dropped.
void forget_password(RecoveryKey& key);

}  // namespace tavimor
