/*
 * Turns decoded directory values into text and keeps an entry's attributes as a list of name and
 * value pairs in the order they were first set. Both set and find scan that list from the front,
 * ignoring case, so they agree on which pair a name means.
 */
#include "directory/directory_entry.h"

#include <strings.h>
#include <cstdio>

namespace tavimor {

std::string scalar_text(const Scalar& value) {
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    if (const auto* n = std::get_if<std::int64_t>(&value)) return std::to_string(*n);
    if (const auto* dt = std::get_if<DateTime>(&value)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", dt->year, dt->month, dt->day, dt->hour,
                      dt->minute, dt->second);
        std::string text = buf;
        // Plain UTC is spelled out as +00:00; another zone loses its first three characters, so
        // UTC+02:00 gives +02:00.
        if (dt->zone) text += (*dt->zone == "UTC" ? "+00:00" : dt->zone->substr(3));
        return text;
    }
    const auto& b = std::get<Bytes>(value);
    return std::string(b.begin(), b.end());
}

std::string value_text(const DirectoryValue& value) {
    std::string text;
    for (size_t i = 0; i < value.values().size(); ++i) {
        if (i) text += ", ";
        text += scalar_text(value.values()[i]);
    }
    return text;
}

void DirectoryEntry::set(std::string name, DirectoryValue value) {
    for (auto& [n, v] : attributes_) {
        if (strcasecmp(n.c_str(), name.c_str()) == 0) {
            // The pair keeps its place and the spelling it was first stored under.
            v = std::move(value);
            return;
        }
    }
    attributes_.emplace_back(std::move(name), std::move(value));
}

const DirectoryValue* DirectoryEntry::find(const std::string& name) const {
    for (const auto& [n, v] : attributes_)
        if (strcasecmp(n.c_str(), name.c_str()) == 0) return &v;
    return nullptr;
}

}  // namespace tavimor
