#include "directory/resolvers.h"

#include <QStringList>
#include <cctype>

#include "directory/ldap_filter.h"

namespace tavimor {

namespace {

NameMatch all_dns(DirectoryConnection& conn, const std::string& base, const std::string& filter) {
    NameMatch match;
    if (!conn.search(base, filter, {"distinguishedName"})) {
        match.refusal = conn.result_text();
        return match;
    }
    for (const auto& entry : conn.entries()) match.dns.push_back(entry.dn());
    return match;
}

}  // namespace

NameMatch find_user_dn(DirectoryConnection& conn, const std::string& base, const std::string& name) {
    return all_dns(conn, base,
                   "(&(objectCategory=person)(objectClass=user)(sAMAccountName=" + escape_filter_value(name) + "))");
}

NameMatch find_group_dn(DirectoryConnection& conn, const std::string& base, const std::string& name) {
    return all_dns(conn, base, "(&(objectCategory=group)(cn=" + escape_filter_value(name) + "))");
}

std::string bare_computer_name(const std::string& name) {
    size_t b = 0, e = name.size();
    while (b < e && std::isspace(static_cast<unsigned char>(name[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(name[e - 1]))) --e;
    while (e > b && name[e - 1] == '$') --e;
    return name.substr(b, e - b);
}

NameMatch find_computer_dn(DirectoryConnection& conn, const std::string& fallback_base, const std::string& name) {
    const std::string n = escape_filter_value(bare_computer_name(name));
    const std::string base = conn.default_naming_context().value_or(fallback_base);
    return all_dns(conn, base, "(&(objectCategory=computer)(|(cn=" + n + ")(sAMAccountName=" + n + "$)))");
}

QString unusable_match_text(const QString& name, const NameMatch& match) {
    if (match.refused())
        return "The search for '" + name + "' was refused: " + QString::fromStdString(*match.refusal);
    QStringList dns;
    for (const auto& dn : match.dns) dns << "  " + QString::fromStdString(dn);
    return QString("'%1' matches %2 objects, so nothing was changed:\n\n%3")
        .arg(name)
        .arg(match.dns.size())
        .arg(dns.join('\n'));
}

QString unusable_match_status(const NameMatch& match) {
    if (match.refused()) return "FAILED: " + QString::fromStdString(*match.refusal);
    return QString("FAILED: name matches %1 objects").arg(match.dns.size());
}

}  // namespace tavimor
