#pragma once
// The OU restriction and favourite OU settings: their two JSON files, and the
// containment test that the restricted operations apply.
#include <QString>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/file_writes.h"

namespace tavimor {

// One OU as the settings and the OU picker know it.
struct OuRef {
    std::string dn;
    std::string label;
    // The entry as read from its file, so keys other than "dn" and "label"
    // are carried along and written back in their order.
    nlohmann::ordered_json raw = nlohmann::ordered_json::object();

    OuRef() = default;
    OuRef(std::string dn_, std::string label_) : dn(std::move(dn_)), label(std::move(label_)) {}
};

struct OuRestrictions {
    bool user_restriction_enabled = false;
    std::vector<OuRef> user_allowed_ous;
    bool computer_restriction_enabled = false;
    std::vector<OuRef> computer_allowed_ous;
};

// Loading throws std::runtime_error with the reason when the file cannot be
// read or parsed; a missing file is the caller's case (defaults, silently).
OuRestrictions load_ou_restrictions_file(const std::filesystem::path& file);
std::vector<OuRef> load_favorite_ous_file(const std::filesystem::path& file);

// The file texts exactly as written: two-blank indent, ASCII only (\u escapes),
// CR LF line ends, no line end after the closing brace.
std::string ou_restrictions_json(const OuRestrictions& settings);
std::string favorite_ous_json(const std::vector<OuRef>& favorites);

// True when `dn` is one of the OUs or lies beneath one, compared RDN by RDN as
// the directory compares them (storage/dn_match.h); a DN that does not parse
// lies in none.
bool is_within_any_ou(const QString& dn, const std::vector<OuRef>& allowed);
// "  • {label} ({dn})" per entry, joined by line feeds.
QString allowed_ou_list_text(const std::vector<OuRef>& allowed);

}  // namespace tavimor
