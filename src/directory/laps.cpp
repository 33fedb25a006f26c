#include "directory/laps.h"

#include <nlohmann/json.hpp>

#include "directory/value_format.h"

namespace tavimor {

bool laps_value_is_set(const DirectoryValue& value) {
    const Scalar* first = value.first();
    if (!first) return false;
    if (const auto* text = std::get_if<std::string>(first)) return !text->empty();
    if (const auto* number = std::get_if<std::int64_t>(first)) return *number != 0;
    if (const auto* bytes = std::get_if<Bytes>(first)) return !bytes->empty();
    return true;  // a date-time
}

namespace {

std::optional<std::string> expiration_of(const DirectoryEntry& entry, const char* attribute) {
    const DirectoryValue& value = entry.get(attribute);
    if (!laps_value_is_set(value)) return std::nullopt;
    return filetime_to_str(*value.first());
}

// The "p" field of a Windows LAPS record; nothing when the text is not a JSON
// object or "p" is not a string. The parser is told not to throw, so no
// message can carry any part of the secret.
std::optional<std::string> windows_laps_password(const std::string& record) {
    const auto json = nlohmann::json::parse(record, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto p = json.find("p");
    if (p == json.end() || !p->is_string()) return std::nullopt;
    return p->get<std::string>();
}

}  // namespace

LapsReading read_laps_entry(const DirectoryEntry& entry) {
    LapsReading reading;
    if (const DirectoryValue& legacy = entry.get("ms-Mcs-AdmPwd"); laps_value_is_set(legacy)) {
        reading.password = scalar_text(*legacy.first());
        reading.source = "Legacy LAPS";
        reading.expiration = expiration_of(entry, "ms-Mcs-AdmPwdExpirationTime");
    } else if (const DirectoryValue& windows = entry.get("msLAPS-Password"); laps_value_is_set(windows)) {
        reading.source = "Windows LAPS";
        reading.password = windows_laps_password(scalar_text(*windows.first()));
        reading.expiration = expiration_of(entry, "msLAPS-PasswordExpirationTime");
    } else if (laps_value_is_set(entry.get("msLAPS-EncryptedPassword"))) {
        reading.encrypted_only = true;
    }
    return reading;
}

}  // namespace tavimor
