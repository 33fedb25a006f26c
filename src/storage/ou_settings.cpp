/*
 * Turns the OU restriction and favourite settings into JSON text and back, and tests whether a DN
 * lies under a listed OU. Loading goes through read_top_object, which either yields a JSON object
 * or throws, and then through flag and ou_list, which read one key at a time and treat a missing
 * key as off or empty. Saving runs the other way: entries_json rebuilds the lists from the kept
 * raw entries, and windows_text produces the bytes for the file. Nothing here writes to disk or
 * keeps state between calls.
 */
#include "storage/ou_settings.h"

#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/platform.h"
#include "storage/dn_match.h"

namespace tavimor {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

// A flag is on for true, a non-zero number or a non-empty string, array or object.
bool truthy(const ordered_json& v) {
    switch (v.type()) {
    case ordered_json::value_t::boolean: return v.get<bool>();
    case ordered_json::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case ordered_json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case ordered_json::value_t::number_float: return v.get<double>() != 0.0;
    case ordered_json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case ordered_json::value_t::array:
    case ordered_json::value_t::object: return !v.empty();
    // Null lands here and counts as off, so a key set to null behaves like a missing key.
    default: return false;
    }
}

ordered_json read_top_object(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error(platform::errno_text(errno, file));
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Checked by hand before parsing, because the JSON parser itself skips a leading UTF-8 BOM and
    // would accept the file.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) throw std::runtime_error("Unexpected UTF-8 BOM");
    ordered_json data = ordered_json::parse(text);  // throws parse_error with its position
    if (!data.is_object()) throw std::runtime_error("the top value is not an object");
    return data;
}

// The contains test has to come first: data is const, and operator[] on a const object must not be
// given a missing key.
bool flag(const ordered_json& data, const char* key) { return data.contains(key) && truthy(data[key]); }

// Entries that are not objects with string "dn" and "label" are dropped.
std::vector<OuRef> ou_list(const ordered_json& data, const char* key) {
    std::vector<OuRef> list;
    // Falsy values of the wrong type, such as null, 0, "" or {}, also give an empty list; only a
    // truthy non-list, such as "x" or 5, reaches the throw below.
    if (!data.contains(key) || !truthy(data[key])) return list;
    const auto& array = data[key];
    if (!array.is_array()) throw std::runtime_error(std::string("\"") + key + "\" is not a list");
    for (const auto& item : array) {
        if (!item.is_object() || !item.contains("dn") || !item.contains("label") || !item["dn"].is_string() ||
            !item["label"].is_string())
            continue;
        OuRef ref(item["dn"].get<std::string>(), item["label"].get<std::string>());
        // Keeps the whole entry, so entries_json can write extra keys back.
        ref.raw = item;
        list.push_back(std::move(ref));
    }
    return list;
}

ordered_json entries_json(const std::vector<OuRef>& list) {
    ordered_json array = ordered_json::array();
    for (const auto& ref : list) {
        // An OuRef built in the program has an empty raw object, so its entry gets just "dn" and
        // then "label".
        ordered_json item = ref.raw.is_object() ? ref.raw : ordered_json::object();
        item["dn"] = ref.dn;  // keeps the key's place when it was read from the file
        item["label"] = ref.label;
        array.push_back(std::move(item));
    }
    return array;
}

std::string windows_text(const ordered_json& data) {
    // Line breaks inside strings are dumped as the two characters \n, so the loop below meets real
    // line feeds only between JSON lines and never alters a value.
    std::string text = data.dump(2, ' ', true);
    std::string out;
    out.reserve(text.size() + text.size() / 20);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

OuRestrictions load_ou_restrictions_file(const fs::path& file) {
    ordered_json data = read_top_object(file);
    OuRestrictions s;
    s.user_restriction_enabled = flag(data, "user_restriction_enabled");
    s.user_allowed_ous = ou_list(data, "user_allowed_ous");
    s.computer_restriction_enabled = flag(data, "computer_restriction_enabled");
    s.computer_allowed_ous = ou_list(data, "computer_allowed_ous");
    return s;
}

std::vector<OuRef> load_favorite_ous_file(const fs::path& file) {
    return ou_list(read_top_object(file), "favorite_ous");
}

std::string ou_restrictions_json(const OuRestrictions& s) {
    ordered_json data = ordered_json::object();
    data["user_restriction_enabled"] = s.user_restriction_enabled;
    // The ordered object keeps insertion order, so the order of these assignments is the order of
    // the keys in the file.
    data["user_allowed_ous"] = entries_json(s.user_allowed_ous);
    data["computer_restriction_enabled"] = s.computer_restriction_enabled;
    data["computer_allowed_ous"] = entries_json(s.computer_allowed_ous);
    return windows_text(data);
}

std::string favorite_ous_json(const std::vector<OuRef>& favorites) {
    ordered_json data = ordered_json::object();
    data["favorite_ous"] = entries_json(favorites);
    return windows_text(data);
}

bool is_within_any_ou(const QString& dn, const std::vector<OuRef>& allowed) {
    // An empty list gives false for any DN, so a caller has to decide separately what an empty
    // list means.
    return std::any_of(allowed.begin(), allowed.end(),
                       [&](const OuRef& ref) { return dn_within(dn, QString::fromStdString(ref.dn)); });
}

QString allowed_ou_list_text(const std::vector<OuRef>& allowed) {
    QStringList lines;
    for (const auto& ref : allowed)
        lines << "  \u2022 " + QString::fromStdString(ref.label) + " (" + QString::fromStdString(ref.dn) + ")";
    return lines.join('\n');
}

}  // namespace tavimor
