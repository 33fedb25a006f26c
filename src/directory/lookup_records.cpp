/*
 * Supplies both ends of the directory searches for users, computers, groups and locked accounts.
 * On the way out, typed text is escaped into an LDAP filter that goes with a fixed attribute list.
 * On the way back, an entry becomes one picker line or a record of display strings, with a dash or
 * another fallback where a value is missing. Group member names can also be turned into CSV. The
 * match limit is the only state here that changes.
 */
#include "directory/lookup_records.h"

#include <atomic>
#include <cstddef>
#include <string_view>

#include "directory/dn.h"
#include "directory/ldap_filter.h"
#include "directory/value_format.h"
#include "storage/audit_log.h"

namespace tavimor {

namespace {

// Two spaces on each side of the dash; locked_account_line spells out its own form with three.
const std::string SEPARATOR = "  \u2014  ";

}  // namespace

std::string text_or(const DirectoryEntry& entry, const std::string& attribute, const std::string& fallback) {
    std::string text = entry.text(attribute);
    return text.empty() ? fallback : text;
}

// --- user lookup ---

namespace {
// Atomic, so one thread may set the limit while another reads it without a lock.
std::atomic<int> match_limit{1000};
}  // namespace

int lookup_match_limit() { return match_limit.load(); }
void set_lookup_match_limit(int limit) { match_limit.store(limit); }

std::string more_matches_text(int limit) {
    std::string digits = std::to_string(limit);
    // Commas go in from the right, so an insertion never shifts a position still to be visited:
    // 1234567 becomes 1234,567 at 4, then 1,234,567 at 1. The index is signed because a number of
    // one or two digits starts it below zero, where an unsigned one would wrap round.
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<size_t>(at), ",");
    return "More than " + digits + " matches: type more of the name to narrow them.";
}

// Holds what describe_user_match and user_info_from read; an attribute read there but not asked
// for here would look the same as one the account doesn't have.
const std::vector<std::string> USER_LOOKUP_ATTRIBUTES = {
    "sAMAccountName", "displayName", "description", "department",         "title",    "manager", "userAccountControl",
    "lockoutTime",    "pwdLastSet",  "whenCreated", "lastLogonTimestamp", "memberOf", "mail"};

std::string user_lookup_filter(const std::string& query) {
    // Escaping keeps characters such as * and parentheses in the typed text literal, so they can't
    // widen or break the filter around them.
    const std::string q = escape_filter_value(query);
    return "(&(objectCategory=person)(objectClass=user)(|(sAMAccountName=" + q + ")(sAMAccountName=*" + q +
           "*)(displayName=*" + q + "*)(mail=*" + q + "*)(employeeID=" + q + ")))";
}

std::string describe_user_match(const DirectoryEntry& entry) {
    return entry.text("sAMAccountName") + SEPARATOR + entry.text("displayName");
}

UserInfo user_info_from(const DirectoryEntry& entry) {
    UserInfo info;
    info.display_name = text_or_dash(entry, "displayName");
    info.email = text_or_dash(entry, "mail");
    info.description = text_or_dash(entry, "description");
    info.department = text_or_dash(entry, "department");
    info.title = text_or_dash(entry, "title");
    const std::string manager = entry.text("manager");
    // The manager attribute is a DN, of which only the leading name is shown.
    info.manager = manager.empty() ? MISSING_VALUE_DASH : first_rdn_value(manager);
    info.status = is_disabled(entry.get("userAccountControl")) ? "Disabled" : "Enabled";
    info.locked = is_locked_out(entry.get("lockoutTime")) ? "LOCKED" : "Not locked";
    info.pwd_last_set = format_ad_time(entry.get("pwdLastSet"));
    // lastLogonTimestamp replicates between domain controllers but is refreshed only at intervals
    // of days, so this can be older than the real last logon.
    info.last_logon = format_ad_time(entry.get("lastLogonTimestamp"));
    info.created = format_ad_time(entry.get("whenCreated"));
    info.groups = dn_name_list(entry.get("memberOf"));
    info.ou = parent_dn_or_dash(entry.dn());
    info.dn = entry.dn();
    return info;
}

// --- computer lookup ---

const std::vector<std::string> COMPUTER_LOOKUP_ATTRIBUTES = {
    "cn",          "description",        "operatingSystem", "operatingSystemVersion", "userAccountControl",
    "whenCreated", "lastLogonTimestamp", "dNSHostName"};

std::string computer_lookup_filter(const std::string& query) {
    const std::string q = escape_filter_value(query);
    return "(&(objectCategory=computer)(|(cn=" + q + ")(cn=*" + q + "*)(dNSHostName=*" + q + "*)))";
}

std::string describe_computer_match(const DirectoryEntry& entry) {
    return entry.text("cn") + SEPARATOR + entry.text("operatingSystem");
}

ComputerInfo computer_info_from(const DirectoryEntry& entry) {
    ComputerInfo info;
    info.status = is_disabled(entry.get("userAccountControl")) ? "Disabled" : "Enabled";
    info.os = text_or_dash(entry, "operatingSystem");
    info.os_version = text_or_dash(entry, "operatingSystemVersion");
    info.dns_name = text_or_dash(entry, "dNSHostName");
    info.description = text_or_dash(entry, "description");
    info.last_logon = format_ad_time(entry.get("lastLogonTimestamp"));
    info.created = format_ad_time(entry.get("whenCreated"));
    info.ou = parent_dn_or_dash(entry.dn());
    info.dn = entry.dn();
    return info;
}

// --- group lookup ---

const std::vector<std::string> GROUP_LOOKUP_ATTRIBUTES = {"cn", "description"};
const std::vector<std::string> GROUP_MEMBER_ATTRIBUTES = {"member"};

std::string group_lookup_filter(const std::string& query) {
    const std::string q = escape_filter_value(query);
    return "(&(objectCategory=group)(|(cn=" + q + ")(cn=*" + q + "*)(description=*" + q + "*)))";
}

std::string describe_group_match(const DirectoryEntry& entry) {
    return entry.text("cn") + SEPARATOR + entry.text("description");
}

std::string group_description(const DirectoryEntry& entry) { return text_or(entry, "description", MISSING_VALUE_DASH); }

// Only the first character decides: -5 becomes '-5, while a-5 and an empty value come back
// unchanged.
std::string export_cell(const std::string& value) {
    // Spreadsheets run a cell that starts with one of these as a formula, and
    // names in the directory are chosen by its users.
    if (!value.empty() && std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos)
        return "'" + value;
    return value;
}

std::string members_csv(const std::vector<std::string>& names) {
    auto record = [](const std::string& field) {
        if (field.empty()) return std::string("\"\"\r\n");  // a blank line would read as no record
        std::string row = csv_row({export_cell(field)});    // minimal quoting, ends in "\n"
        // Swaps the line feed that csv_row ends with for CR LF; line breaks inside a quoted field
        // stay as they are.
        row.pop_back();
        return row + "\r\n";
    };
    // The header takes the same path as the names, so an empty list still gives one record.
    std::string out = record("Member");
    for (const auto& name : names) out += record(name);
    return out;
}

// --- locked-out report ---

const char* const LOCKED_ACCOUNTS_FILTER = "(&(objectCategory=person)(objectClass=user)(lockoutTime>=1))";
const std::vector<std::string> LOCKED_ACCOUNTS_ATTRIBUTES = {"sAMAccountName", "displayName", "lockoutTime"};

std::string locked_account_name(const DirectoryEntry& entry) { return text_or(entry, "sAMAccountName", "?"); }

std::string locked_account_line(const DirectoryEntry& entry) {
    const std::string sam = locked_account_name(entry);
    // An account without a display name shows its account name in both places; with neither, both
    // read "?".
    return sam + "   \u2014   " + text_or(entry, "displayName", sam) +
           "   (locked: " + format_ad_time(entry.get("lockoutTime")) + ")";
}

}  // namespace tavimor
