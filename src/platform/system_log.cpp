#include "platform/system_log.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/crypto.h"

namespace tavimor::platform {

namespace {

struct ActionId {
    std::string_view action;
    unsigned event_id;
};

// One event ID per action of the action log; published in the README, so an
// ID never changes and a new action takes a new one.
constexpr std::array<ActionId, 20> EVENT_IDS{{
    {"User Lookup", 101},
    {"Computer Lookup", 102},
    {"Group Lookup", 103},
    {"Unlock Account", 110},
    {"Add to Group", 111},
    {"Remove from Group", 112},
    {"Enable Account", 113},
    {"Disable Account", 114},
    {"Move User", 115},
    {"Create User", 116},
    {"Reset Password", 117},
    {"Bulk Add to Group", 120},
    {"Bulk Remove from Group", 121},
    {"Move Computer", 130},
    {"Delete Computer", 131},
    {"Enable Computer", 132},
    {"Disable Computer", 133},
    {"Bulk Move Computer", 134},
    {"Bulk Delete Computer", 135},
    {"Retrieve LAPS Password", 140},
}};

bool starts_with(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string audit_message_id(const std::string& action) {
    // Derived from the name, as a name-based UUID is: no table to keep, and
    // an action added later gets its own ID without anyone choosing one.
    static constexpr std::string_view NAMESPACE = "org.tavimor.Tavimor audit event";
    const auto digest =
        crypto::hmac_sha256(reinterpret_cast<const unsigned char*>(NAMESPACE.data()), NAMESPACE.size(), action);
    std::array<unsigned char, 16> id{};
    std::copy_n(digest.begin(), id.size(), id.begin());
    id[6] = static_cast<unsigned char>((id[6] & 0x0F) | 0x80);  // UUID version 8 (custom)
    id[8] = static_cast<unsigned char>((id[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : id) {
        text += HEX[byte >> 4];
        text += HEX[byte & 0x0F];
    }
    return text;
}

unsigned audit_event_id(const std::string& action) {
    for (const auto& entry : EVENT_IDS)
        if (entry.action == action) return entry.event_id;
    return OTHER_AUDIT_EVENT_ID;
}

bool audit_result_is_failure(const std::string& result) {
    for (std::string_view prefix : {"FAILED", "ERROR", "UNKNOWN", "PARTIAL", "NOT FOUND", "CANCELLED"})
        if (starts_with(result, prefix)) return true;
    return false;
}

std::string audit_event_text(const AuditEvent& event) {
    return event.action + ": " + event.target + ": " + event.result + " (operator " + event.operator_name + ", host " +
           event.host + ")";
}

}  // namespace tavimor::platform
