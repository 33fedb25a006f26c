#include "directory/bitlocker.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <stdexcept>

#include "directory/directory_reads.h"
#include "directory/dn.h"
#include "directory/ldap_filter.h"
#include "directory/value_format.h"

namespace tavimor {

namespace {

constexpr int NO_SUCH_OBJECT = 32;
constexpr size_t GUID_DIGITS = 32;
constexpr size_t SHORTEST_KEY_ID = 8;
// Where the printed GUID has its dashes, counted in digits before them.
constexpr size_t DASHES_AFTER[] = {8, 12, 16, 20};
constexpr char HEX_UPPER[] = "0123456789ABCDEF";
// Where each byte of the printed GUID is stored: Data1, Data2 and Data3 least
// significant byte first, the last eight bytes as printed.
constexpr int GUID_BYTE_ORDER[] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    return std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
}

// Digits of `text`, from `at`, as a whole number; nothing unless all `count` are digits.
std::optional<int> digits_at(std::string_view text, size_t at, size_t count) {
    if (at + count > text.size()) return std::nullopt;
    int n = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        n = n * 10 + (text[i] - '0');
    }
    return n;
}

bool char_at(std::string_view text, size_t at, char c) { return at < text.size() && text[at] == c; }

// Days since 1970-01-01 of a civil date (Howard Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

int days_in_month(int year, int month) {
    static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : DAYS[month - 1];
}

// "YYYY-MM-DDThh:mm:ss" with "Z" or "+hh:mm"/"-hh:mm", exactly; the time it
// stands for in seconds since 1970 UTC.
std::optional<std::int64_t> parse_date_time(std::string_view text) {
    const auto year = digits_at(text, 0, 4), month = digits_at(text, 5, 2), day = digits_at(text, 8, 2);
    const auto hour = digits_at(text, 11, 2), minute = digits_at(text, 14, 2), second = digits_at(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (!char_at(text, 4, '-') || !char_at(text, 7, '-') || !char_at(text, 10, 'T') || !char_at(text, 13, ':') ||
        !char_at(text, 16, ':'))
        return std::nullopt;
    if (*year < 1 || *month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 ||
        *minute > 59 || *second > 59)
        return std::nullopt;
    int offset_minutes = 0;
    if (text.size() == 20 && text[19] == 'Z') {
        offset_minutes = 0;
    } else if (text.size() == 25 && (text[19] == '+' || text[19] == '-') && char_at(text, 22, ':')) {
        const auto oh = digits_at(text, 20, 2), om = digits_at(text, 23, 2);
        if (!oh || !om || *oh > 14 || *om > 59) return std::nullopt;
        offset_minutes = (*oh * 60 + *om) * (text[19] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    const std::int64_t days = days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    // Local time minus its offset from UTC.
    return days * 86400 + *hour * 3600 + *minute * 60 + *second - std::int64_t{offset_minutes} * 60;
}

// "1A2B3C4D-5E6F-4A1B-8C9D-0E1F2A3B4C5D" in any letter case; its 32 digits in upper case.
std::optional<std::string> guid_digits(std::string_view text) {
    if (text.size() != GUID_DIGITS + 4) return std::nullopt;
    std::string digits;
    size_t next_dash = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (next_dash < 4 && digits.size() == DASHES_AFTER[next_dash]) {
            if (text[i] != '-') return std::nullopt;
            ++next_dash;
            continue;
        }
        if (!is_hex(text[i])) return std::nullopt;
        digits += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    }
    return digits;
}

// The digits with the printed GUID's dashes put back, as far as they go.
std::string with_dashes(const std::string& digits) {
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (std::find(std::begin(DASHES_AFTER), std::end(DASHES_AFTER), i) != std::end(DASHES_AFTER)) text += '-';
        text += digits[i];
    }
    return text;
}

RecoveryKey key_from(const DirectoryEntry& entry) {
    RecoveryKey key;
    key.dn = entry.dn();
    key.computer_dn = parent_dn(entry.dn());
    key.computer = first_rdn_value(key.computer_dn);
    // The name as the server gives it (cn), else as the DN spells it.
    const std::string name = entry.has("cn") ? entry.text("cn") : first_rdn_value(entry.dn());
    const RecoveryName parsed = parse_recovery_name(name);
    key.utc_seconds = parsed.utc_seconds;
    key.date = parsed.utc_seconds
                   ? filetime_to_str(Scalar(*parsed.utc_seconds * FILETIME_TICKS_PER_SECOND + EPOCH_AS_FILETIME))
                   : std::string("Unknown");
    if (const Scalar* guid = entry.get("msFVE-RecoveryGuid").first()) {
        if (const auto* bytes = std::get_if<Bytes>(guid)) key.key_id = guid_text(*bytes);
        else if (const auto* raw = std::get_if<std::string>(guid))
            key.key_id = guid_text(Bytes(raw->begin(), raw->end()));
    }
    if (key.key_id.empty()) key.key_id = parsed.key_id;
    if (const Scalar* password = entry.get("msFVE-RecoveryPassword").first()) key.password = scalar_text(*password);
    return key;
}

template <class T>
Result<T> failed_with(const std::exception& e) {
    return Result<T>::failed(QString::fromStdString(e.what()));
}

}  // namespace

std::optional<std::string> key_id_digits(const std::string& typed) {
    std::string digits;
    size_t begin = 0, end = typed.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(typed[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(typed[end - 1]))) --end;
    for (size_t i = begin; i < end; ++i) {
        const char c = typed[i];
        if (c == '{' || c == '}' || c == '-') continue;
        if (!is_hex(c)) return std::nullopt;
        digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (digits.size() < SHORTEST_KEY_ID || digits.size() > GUID_DIGITS) return std::nullopt;
    return digits;
}

std::string recovery_key_filter(const std::string& digits) {
    // Escaped all the same: the filter is never built from anything unchecked.
    std::string any = "(cn=*" + escape_filter_value("{" + with_dashes(digits)) + "*)";
    if (digits.size() == GUID_DIGITS) any += "(msFVE-RecoveryGuid=" + escape_filter_bytes(guid_bytes(digits)) + ")";
    return std::string("(&") + RECOVERY_OBJECT_FILTER + "(|" + any + "))";
}

std::string guid_text(const Bytes& bytes) {
    if (bytes.size() != 16) return {};
    std::string digits;
    for (int i : GUID_BYTE_ORDER) {
        digits += HEX_UPPER[bytes[i] >> 4];
        digits += HEX_UPPER[bytes[i] & 0x0f];
    }
    return with_dashes(digits);
}

Bytes guid_bytes(const std::string& digits) {
    if (digits.size() != GUID_DIGITS || !std::all_of(digits.begin(), digits.end(), is_hex)) return {};
    Bytes printed;
    for (size_t i = 0; i < GUID_DIGITS; i += 2)
        printed.push_back(static_cast<unsigned char>(hex_value(digits[i]) * 16 + hex_value(digits[i + 1])));
    Bytes stored;
    for (int i : GUID_BYTE_ORDER) stored.push_back(printed[i]);
    return stored;
}

RecoveryName parse_recovery_name(std::string_view name) {
    RecoveryName parsed;
    const size_t open = name.rfind('{');
    if (open == std::string_view::npos || name.empty() || name.back() != '}') return parsed;
    if (auto digits = guid_digits(name.substr(open + 1, name.size() - open - 2))) parsed.key_id = with_dashes(*digits);
    parsed.utc_seconds = parse_date_time(name.substr(0, open));
    return parsed;
}

std::vector<RecoveryKey> recovery_keys_from(const std::vector<DirectoryEntry>& entries) {
    std::vector<RecoveryKey> keys;
    keys.reserve(entries.size());
    for (const auto& entry : entries) keys.push_back(key_from(entry));
    std::stable_sort(keys.begin(), keys.end(), [](const RecoveryKey& a, const RecoveryKey& b) {
        if (a.utc_seconds.has_value() != b.utc_seconds.has_value()) return a.utc_seconds.has_value();
        return a.utc_seconds && *a.utc_seconds > *b.utc_seconds;
    });
    return keys;
}

Result<std::vector<RecoveryKey>> read_recovery_keys(DirectoryConnection& conn, const std::string& computer_dn) {
    auto found = search_below(conn, computer_dn, RECOVERY_OBJECT_FILTER, RECOVERY_ATTRIBUTES);
    // A broken connection gives its error with an empty value: an error all the same.
    if (!found.value || !found.error.isEmpty()) return Result<std::vector<RecoveryKey>>::failed(found.error);
    return Result<std::vector<RecoveryKey>>::found(recovery_keys_from(found.value->entries));
}

Result<std::vector<RecoveryKey>> find_recovery_keys(DirectoryConnection& conn, const std::string& base,
                                                    const std::string& digits) {
    auto found = search_below(conn, base, recovery_key_filter(digits), {"cn", "msFVE-RecoveryGuid"});
    if (!found.value || !found.error.isEmpty()) return Result<std::vector<RecoveryKey>>::failed(found.error);
    return Result<std::vector<RecoveryKey>>::found(recovery_keys_from(found.value->entries));
}

Result<std::vector<RecoveryKey>> read_recovery_passwords(DirectoryConnection& conn, std::vector<RecoveryKey> keys) {
    try {
        for (auto& key : keys) {
            if (!conn.search(key.dn, RECOVERY_OBJECT_FILTER, {"msFVE-RecoveryPassword"}, std::nullopt, true)) {
                // Deleted since the search found it: one key fewer, not a failed read.
                if (conn.last_result().code == NO_SUCH_OBJECT) continue;
                throw std::runtime_error("The search was refused: " + conn.result_text());
            }
            if (conn.entries().empty()) continue;  // hidden from this account
            if (const Scalar* password = conn.entries().front().get("msFVE-RecoveryPassword").first())
                key.password = scalar_text(*password);
        }
    } catch (const std::exception& e) {
        for (auto& key : keys) forget_password(key);
        return failed_with<std::vector<RecoveryKey>>(e);
    }
    return Result<std::vector<RecoveryKey>>::found(std::move(keys));
}

void forget_password(RecoveryKey& key) {
    std::fill(key.password.begin(), key.password.end(), '\0');
    key.password.clear();
}

}  // namespace tavimor
