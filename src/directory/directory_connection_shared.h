#pragma once
// What both LDAP backends of DirectoryConnection share: value decoding by the
// server's schema, ranged attribute names and the limits against servers that
// never stop. Included by the backend files only.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "directory/directory_entry.h"

namespace tavimor {

// How each attribute's values are decoded, from the server's schema.
class AttributeSchema {
public:
    enum class Kind { Text, Integer, Time, Binary };
    Kind kind_of(const std::string& attribute) const;
    void set(const std::string& name, Kind kind);
    bool empty() const { return kinds_.empty(); }

private:
    std::unordered_map<std::string, Kind> kinds_;
};

namespace connection_detail {

// The same numbers in libldap and Wldap32 (RFC 4511).
constexpr int SCOPE_BASE = 0;
constexpr int SCOPE_SUBTREE = 2;
constexpr int NO_LIMIT = 0;
constexpr int RESULT_SUCCESS = 0;
constexpr int RESULT_SIZELIMIT_EXCEEDED = 4;

// The most pages one search or the most ranges one attribute may take: far
// beyond any real directory, but a server that keeps answering "more" cannot
// make a search run forever.
constexpr int MAX_PAGES = 100000;
constexpr int MAX_RANGES = 100000;

std::string lower(std::string text);
std::string upper(std::string text);
std::string trim_right(std::string text);
std::string seconds_text(int seconds);

AttributeSchema::Kind kind_of_syntax(const char* oid);
// One raw value decoded as the schema says; text when it does not parse.
Scalar decode(const char* data, std::size_t size, AttributeSchema::Kind kind);

// Schemas read so far in this run, by server; a server's schema is read once.
// Connections open on worker threads at the same time, so both calls lock.
std::shared_ptr<const AttributeSchema> cached_schema(const std::string& server_key);
void cache_schema(const std::string& server_key, std::shared_ptr<const AttributeSchema> schema);

// "member;range=1500-2999" gives ("member", 2999); "member;range=1500-*" gives ("member", -1).
struct RangedName {
    std::string name;
    long long high = -1;
};
std::optional<RangedName> parse_ranged(const std::string& attribute);

}  // namespace connection_detail
}  // namespace tavimor
