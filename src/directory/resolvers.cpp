#include "directory/resolvers.h"

#include <cctype>

#include "directory/ldap_filter.h"

namespace tavimor {

namespace {

std::optional<std::string> first_dn(DirectoryConnection& conn, const std::string& base, const std::string& filter) {
    if (!conn.search(base, filter, {"distinguishedName"}) || conn.entries().empty()) return std::nullopt;
    return conn.entries().front().dn();
}

}  // namespace

std::optional<std::string> find_user_dn(DirectoryConnection& conn, const std::string& base, const std::string& name) {
    return first_dn(conn, base,
                    "(&(objectCategory=person)(objectClass=user)(sAMAccountName=" + escape_filter_value(name) + "))");
}

std::optional<std::string> find_group_dn(DirectoryConnection& conn, const std::string& base, const std::string& name) {
    return first_dn(conn, base, "(&(objectCategory=group)(cn=" + escape_filter_value(name) + "))");
}

std::string bare_computer_name(const std::string& name) {
    size_t b = 0, e = name.size();
    while (b < e && std::isspace(static_cast<unsigned char>(name[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(name[e - 1]))) --e;
    while (e > b && name[e - 1] == '$') --e;
    return name.substr(b, e - b);
}

std::optional<std::string> find_computer_dn(DirectoryConnection& conn, const std::string& fallback_base,
                                            const std::string& name) {
    const std::string n = escape_filter_value(bare_computer_name(name));
    const std::string base = conn.default_naming_context().value_or(fallback_base);
    return first_dn(conn, base, "(&(objectCategory=computer)(|(cn=" + n + ")(sAMAccountName=" + n + "$)))");
}

}  // namespace tavimor
