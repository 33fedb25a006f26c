#pragma once
// What the helpdesk lookups search for and how they turn the chosen entry
// into the text of their dialogs. Pure functions, no widgets.
#include <string>
#include <vector>

#include "directory/directory_entry.h"

namespace tavimor {

// --- bounds of the lookups ---
// The most matches a lookup asks the server for (1,000); tests lower it.
int lookup_match_limit();
void set_lookup_match_limit(int limit);
// "More than 1,000 matches: type more of the name to narrow them."
std::string more_matches_text(int limit);

// --- user lookup ---
extern const std::vector<std::string> USER_LOOKUP_ATTRIBUTES;
// Account name exactly or as a part, display name and mail as a part, employee ID exactly.
std::string user_lookup_filter(const std::string& query);
// "{sAMAccountName}  —  {displayName}" for the multiple-match picker.
std::string describe_user_match(const DirectoryEntry& entry);

struct UserInfo {
    std::string display_name, email, description, department, title, manager;
    std::string status;  // "Enabled" / "Disabled"
    std::string locked;  // "LOCKED" / "Not locked"
    std::string pwd_last_set, last_logon, created;
    std::vector<std::string> groups;
    std::string ou, dn;
};
UserInfo user_info_from(const DirectoryEntry& entry);

// --- computer lookup ---
extern const std::vector<std::string> COMPUTER_LOOKUP_ATTRIBUTES;
std::string computer_lookup_filter(const std::string& query);
std::string describe_computer_match(const DirectoryEntry& entry);

struct ComputerInfo {
    std::string status, os, os_version, dns_name, description, last_logon, created, ou, dn;
};
ComputerInfo computer_info_from(const DirectoryEntry& entry);

// --- group lookup ---
// What the matches are searched for: no members, which only the chosen group's
// read asks for (GROUP_MEMBER_ATTRIBUTES).
extern const std::vector<std::string> GROUP_LOOKUP_ATTRIBUTES;
extern const std::vector<std::string> GROUP_MEMBER_ATTRIBUTES;
std::string group_lookup_filter(const std::string& query);
std::string describe_group_match(const DirectoryEntry& entry);
// The group's description, or the dash.
std::string group_description(const DirectoryEntry& entry);
// A directory value as an exported cell: one that a spreadsheet would take as a
// formula (it starts with =, +, -, @, a tab or a carriage return) gets a
// leading apostrophe. The audit logs keep exact values and do not use this.
std::string export_cell(const std::string& value);
// The member names of the group export: header "Member", then one record per
// name (through export_cell); RFC 4180 quoting, every record ending in CR LF,
// UTF-8 without BOM.
std::string members_csv(const std::vector<std::string>& names);

// --- locked-out report ---
extern const char* const LOCKED_ACCOUNTS_FILTER;
extern const std::vector<std::string> LOCKED_ACCOUNTS_ATTRIBUTES;
// The account name of a listed entry, "?" when it has none.
std::string locked_account_name(const DirectoryEntry& entry);
// "{sam}   —   {disp}   (locked: {lockout})".
std::string locked_account_line(const DirectoryEntry& entry);

// The entry's attribute as text, or `fallback` when absent or empty.
std::string text_or(const DirectoryEntry& entry, const std::string& attribute, const std::string& fallback);

}  // namespace tavimor
