/*
 * Turns raw directory values into the text and yes/no answers shown to an operator. Times arrive
 * either as a decoded date or as a FILETIME count in a number or string; the latter forms meet in
 * one range-checked conversion that does its own calendar arithmetic. Missing and unreadable input
 * yields a placeholder, an empty result or false rather than an error. The functions share no
 * state, so they can be called in any order.
 */
#include "directory/value_format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "directory/dn.h"

namespace tavimor {

namespace {

std::string trim(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

// Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Moves day 0 to 0000-03-01, so a leap day falls at the end of its counted year. Day 0 of 1970
    // becomes 719468: era 4, day 135080 of the era, year 369 of it, day 306 of the year, month
    // index 10, which comes out as 1 January.
    z += 719468;
    // Division truncates toward zero, so negative days are shifted first to round down to the
    // right 400-year era of 146097 days.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the year that began the March before, so they belong to the next
    // civil year: 1969 becomes 1970 in the example above.
    y += (m <= 2);
}

bool is_zero_or_empty(const Scalar& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return s->empty() || *s == "0";
    if (const auto* n = std::get_if<std::int64_t>(&v)) return *n == 0;
    return false;
}

// FILETIMEs of 0001-01-01 00:00 UTC and 10000-01-01 00:00 UTC: the years that can be shown.
constexpr std::int64_t FIRST_SHOWN_FILETIME = -719162LL * 86400 * FILETIME_TICKS_PER_SECOND + EPOCH_AS_FILETIME;
constexpr std::int64_t END_SHOWN_FILETIME = 2932897LL * 86400 * FILETIME_TICKS_PER_SECOND + EPOCH_AS_FILETIME;

std::string filetime_from_number(std::int64_t filetime) {
    if (filetime == 0) return "N/A";
    // Checked before any arithmetic: a damaged value far below zero would overflow the subtraction.
    if (filetime < FIRST_SHOWN_FILETIME || filetime >= END_SHOWN_FILETIME) return "Unknown";
    // Whole seconds since 1970, rounded down; the seconds are cut off, never carried.
    std::int64_t ticks = filetime - EPOCH_AS_FILETIME;
    std::int64_t seconds = ticks / FILETIME_TICKS_PER_SECOND;
    // One tick before 1970 divides to 0 with remainder -1, so seconds becomes -1. The day split
    // below then gives day -1 and second 86399, shown as 1969-12-31 23:59.
    if (ticks % FILETIME_TICKS_PER_SECOND < 0) --seconds;
    std::int64_t days = seconds / 86400, rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    std::int64_t year;
    unsigned month, day;
    civil_from_days(days, year, month, day);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld UTC", static_cast<long long>(year), month, day,
                  static_cast<long long>(rest / 3600), static_cast<long long>(rest % 3600 / 60));
    return buf;
}

}  // namespace

// The whole text must be a number that fits 64 bits: "12 " or an overflowing value gives
// "Unknown", while "0" gives "N/A".
std::string filetime_to_str(const std::string& text) {
    std::int64_t n = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || res.ec != std::errc() || res.ptr != text.data() + text.size()) return "Unknown";
    return filetime_from_number(n);
}

std::string filetime_to_str(const Scalar& value) {
    if (const auto* n = std::get_if<std::int64_t>(&value)) return filetime_from_number(*n);
    if (const auto* s = std::get_if<std::string>(&value)) return filetime_to_str(*s);
    return "Unknown";
}

std::string format_ad_time(const DirectoryValue& value) {
    const Scalar* v = value.first();
    // Must come before the type checks, so that an absent or empty value reads "N/A" and not
    // "Unknown".
    if (!v || is_zero_or_empty(*v)) return "N/A";
    if (const auto* dt = std::get_if<DateTime>(v)) {
        char buf[64];
        // A decoded date is printed as it stands, with its own zone if it has one; only the
        // FILETIME path converts and labels the result UTC.
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", dt->year, dt->month, dt->day, dt->hour, dt->minute);
        std::string text = buf;
        if (dt->zone) text += " " + *dt->zone;
        return text;
    }
    return filetime_to_str(*v);
}

// "OU=Staff, dc=example,DC=com" gives "example.com": parts are matched without regard to case or
// leading spaces, and other parts are skipped. Without a DC part the result is empty.
std::string domain_from_basedn(const std::string& basedn) {
    std::string domain;
    bool any = false;
    size_t start = 0;
    // The <= lets an empty text or one ending in a comma take a last pass with an empty part,
    // which ends at the break.
    while (start <= basedn.size()) {
        size_t comma = basedn.find(',', start);
        std::string part = basedn.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::string head = trim(part).substr(0, 3);
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::toupper(c); });
        if (head == "DC=") {
            if (any) domain += ".";
            domain += part.substr(part.find('=') + 1);
            any = true;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return domain;
}

std::string text_or_dash(const DirectoryEntry& entry, const std::string& attribute) {
    const DirectoryValue& value = entry.get(attribute);
    const Scalar* first = value.first();
    if (!first) return MISSING_VALUE_DASH;
    // Only a single empty string becomes a dash; a list is passed on even when its first value is
    // empty.
    if (const auto* s = std::get_if<std::string>(first); s && s->empty() && !value.is_list()) return MISSING_VALUE_DASH;
    return value_text(value);
}

std::string parent_dn_or_dash(const std::string& dn) { return dn.empty() ? MISSING_VALUE_DASH : parent_dn(dn); }

// Tests one bit of the flags: 514 (512 + 2) is disabled, 512 is not. A missing value counts as
// enabled.
bool is_disabled(const DirectoryValue& user_account_control) {
    const Scalar* v = user_account_control.first();
    if (!v) return false;
    std::int64_t n = 0;
    if (const auto* num = std::get_if<std::int64_t>(v)) n = *num;
    else if (const auto* s = std::get_if<std::string>(v)) {
        // Not a whole number: the directory never holds one, so treat it as no flags.
        auto res = std::from_chars(s->data(), s->data() + s->size(), n);
        if (res.ec != std::errc()) n = 0;
    }
    return (n & ACCOUNTDISABLE) != 0;
}

bool is_locked_out(const DirectoryValue& lockout_time) {
    const Scalar* v = lockout_time.first();
    if (!v) return false;
    // FILETIME zero falls on 1601-01-01, so a date in that year stands for "not locked". Any later
    // year counts as locked, however long ago it was.
    if (const auto* dt = std::get_if<DateTime>(v)) return dt->year > 1601;
    if (is_zero_or_empty(*v)) return false;
    return scalar_text(*v) != "0";
}

// Objects that share a name under different parents stay as separate, equal entries.
std::vector<std::string> dn_name_list(const DirectoryValue& dns) {
    std::vector<std::string> names;
    names.reserve(dns.values().size());
    for (const auto& v : dns.values()) names.push_back(first_rdn_value(scalar_text(v)));
    std::sort(names.begin(), names.end());  // byte order: upper case before lower case, no locale
    return names;
}

}  // namespace tavimor
