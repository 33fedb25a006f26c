#pragma once
#include <string>
#include <utility>
#include <vector>

#include "directory/directory_value.h"

namespace tavimor {

// One entry of a search result.
class DirectoryEntry {
public:
    DirectoryEntry() = default;
    explicit DirectoryEntry(std::string dn) : dn_(std::move(dn)) {}

    const std::string& dn() const { return dn_; }
    // Attribute names compare without regard to case, as LDAP's do.
    bool has(const std::string& name) const { return find(name) != nullptr; }
    // The attribute's value; nothing when the server did not return it.
    const DirectoryValue& get(const std::string& name) const {
        static const DirectoryValue nothing;
        const auto* found = find(name);
        return found ? *found : nothing;
    }
    std::string text(const std::string& name) const { return value_text(get(name)); }
    void set(std::string name, DirectoryValue value);
    const std::vector<std::pair<std::string, DirectoryValue>>& attributes() const { return attributes_; }

private:
    const DirectoryValue* find(const std::string& name) const;
    std::string dn_;
    std::vector<std::pair<std::string, DirectoryValue>> attributes_;
};

}  // namespace tavimor
