#pragma once
// What a computer's LAPS attributes say: which password to show, from which
// LAPS, with which expiry, or that only an encrypted password is stored.
#include <optional>
#include <string>
#include <vector>

#include "directory/directory_entry.h"

namespace tavimor {

// Read in this order; the password attributes come back only over LDAPS.
inline const std::vector<std::string> LAPS_ATTRIBUTES = {"ms-Mcs-AdmPwd", "ms-Mcs-AdmPwdExpirationTime",
                                                         "msLAPS-Password", "msLAPS-PasswordExpirationTime",
                                                         "msLAPS-EncryptedPassword"};

struct LapsReading {
    std::optional<std::string> password;    // none or empty: nothing readable
    std::string source;                     // "Legacy LAPS" or "Windows LAPS"
    std::optional<std::string> expiration;  // display text, when an expiry is set
    bool encrypted_only = false;
};

// Whether an attribute counts as set: present with a non-empty value (text,
// bytes) or a number other than 0.
bool laps_value_is_set(const DirectoryValue& value);

// Legacy LAPS first, then the "p" field of the Windows LAPS JSON, then the
// encrypted Windows LAPS value; the first attribute that is set decides.
LapsReading read_laps_entry(const DirectoryEntry& entry);

}  // namespace tavimor
