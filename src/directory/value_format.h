#pragma once
// Turning directory values into the text the lookups and reports show.
// Every function here is pure.
#include <cstdint>
#include <string>
#include <vector>

#include "directory/directory_entry.h"

namespace tavimor {

inline constexpr std::int64_t EPOCH_AS_FILETIME = 116444736000000000LL;
inline constexpr std::int64_t FILETIME_TICKS_PER_SECOND = 10000000LL;
inline constexpr const char* MISSING_VALUE_DASH = "\u2014";
inline constexpr std::int64_t ACCOUNTDISABLE = 2;

// A directory time (FILETIME number or text, or a date-time) as display text; "N/A" when unset.
std::string format_ad_time(const DirectoryValue& value);
// A FILETIME as "%Y-%m-%d %H:%M UTC", "N/A" for 0, "Unknown" when unreadable or beyond year 9999.
std::string filetime_to_str(const Scalar& value);
std::string filetime_to_str(const std::string& text);
// DNS domain name from the DC= parts of a Base DN ("DC=one,DC=two" gives "one.two").
std::string domain_from_basedn(const std::string& basedn);

// The attribute's text, or the dash when it is absent, has no value or is empty text.
std::string text_or_dash(const DirectoryEntry& entry, const std::string& attribute);
// Parent DN for display: the dash for an empty DN.
std::string parent_dn_or_dash(const std::string& dn);
// Whether userAccountControl has the ACCOUNTDISABLE bit; nothing and empty text count as 0.
bool is_disabled(const DirectoryValue& user_account_control);
// Whether lockoutTime marks the account as locked.
bool is_locked_out(const DirectoryValue& lockout_time);
// First-RDN values of a DN list, sorted by character code (duplicates kept).
std::vector<std::string> dn_name_list(const DirectoryValue& dns);

}  // namespace tavimor
