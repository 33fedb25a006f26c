#include "directory/resolvers.h"

#include <QStringList>
#include <algorithm>
#include <cctype>
#include <map>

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

namespace {

// Names of printable ASCII without spaces: the server's case-insensitive
// equality on them is plain ASCII case folding, so the batch can compare too.
bool batchable(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (c <= 0x20 || c >= 0x7f) return false;
    return true;
}

bool printable_ascii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
}

std::string ascii_lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string first_value(const DirectoryEntry& entry, const std::string& attribute) {
    const Scalar* value = entry.get(attribute).first();
    return value ? scalar_text(*value) : std::string();
}

// The keys (lower-case names) one found entry answers to, as the per-name filters would match it.
std::vector<std::string> keys_of(const DirectoryEntry& entry, NameKind kind) {
    const std::string account = ascii_lower(first_value(entry, "sAMAccountName"));
    if (kind == NameKind::User) return {account};
    std::vector<std::string> keys{ascii_lower(first_value(entry, "cn"))};
    if (!account.empty() && account.back() == '$') keys.push_back(account.substr(0, account.size() - 1));
    return keys;
}

NameMatch find_one(DirectoryConnection& conn, NameKind kind, const std::string& base, const std::string& name) {
    return kind == NameKind::User ? find_user_dn(conn, base, name) : find_computer_dn(conn, base, name);
}

// Reads the batch's answer into `found`: false when it cannot be mapped back exactly.
bool read_batch(DirectoryConnection& conn, NameKind kind, const SentRequest& sent, const std::vector<std::string>& keys,
                std::map<std::string, NameMatch>& found) {
    try {
        if (!conn.answer(sent) || conn.last_result().code != 0) return false;
    } catch (const DirectoryError&) {
        // Searched for one by one, each name meets the failure (or not) as its own search would.
        return false;
    }
    // The server matched these by its own folding (case, accents): such an
    // entry can answer to a name of the batch by a key that folds to it, or
    // be credited to one name while the search of another would find it too.
    for (const auto& entry : conn.entries())
        for (const char* attribute : {"cn", "sAMAccountName"})
            if (!printable_ascii(first_value(entry, attribute))) return false;
    for (const auto& key : keys) found[key];
    for (const auto& entry : conn.entries()) {
        bool accounted = false;
        for (const auto& key : keys_of(entry, kind)) {
            auto it = found.find(key);
            if (it == found.end()) continue;
            // An entry that answers to both its cn and its account name counts once.
            if (it->second.dns.empty() || it->second.dns.back() != entry.dn()) it->second.dns.push_back(entry.dn());
            accounted = true;
        }
        if (!accounted) return false;
    }
    return true;
}

}  // namespace

BatchLookup::BatchLookup(DirectoryConnection& conn, NameKind kind, std::string base, std::vector<std::string> names)
    : conn_(conn), kind_(kind), base_(std::move(base)), names_(std::move(names)), keys_(names_.size()) {
    for (size_t i = 0; i < names_.size(); ++i) {
        const std::string name = kind_ == NameKind::Computer ? bare_computer_name(names_[i]) : names_[i];
        if (!batchable(name)) continue;
        keys_[i] = ascii_lower(name);
        if (std::find(batch_.begin(), batch_.end(), keys_[i]) == batch_.end()) batch_.push_back(keys_[i]);
    }
}

void BatchLookup::send() {
    if (batch_.empty()) return;
    std::string terms;
    for (const auto& key : batch_) {
        const std::string k = escape_filter_value(key);
        terms += kind_ == NameKind::User ? "(sAMAccountName=" + k + ")" : "(cn=" + k + ")(sAMAccountName=" + k + "$)";
    }
    const std::string filter = kind_ == NameKind::User ? "(&(objectCategory=person)(objectClass=user)(|" + terms + "))"
                                                       : "(&(objectCategory=computer)(|" + terms + "))";
    const std::string search_base = kind_ == NameKind::User ? base_ : conn_.default_naming_context().value_or(base_);
    const std::vector<std::string> attributes = kind_ == NameKind::User
                                                    ? std::vector<std::string>{"sAMAccountName"}
                                                    : std::vector<std::string>{"cn", "sAMAccountName"};
    try {
        // Not paged (a paged search costs the server more): a server that
        // caps the answer ends it with sizeLimitExceeded, and the names are
        // then searched for one by one, each search paged.
        sent_ = conn_.send_search(search_base, filter, attributes, BATCH_SIZE_LIMIT);
    } catch (const DirectoryError&) {
        // Searched for one by one, each name meets the failure (or not) as its own search would.
    }
}

std::vector<NameMatch> BatchLookup::finish() {
    std::map<std::string, NameMatch> found;
    const bool settled = sent_ && read_batch(conn_, kind_, *sent_, batch_, found);
    sent_.reset();
    std::vector<NameMatch> matches(names_.size());
    for (size_t i = 0; i < names_.size(); ++i)
        matches[i] = settled && !keys_[i].empty() ? found[keys_[i]] : find_one(conn_, kind_, base_, names_[i]);
    return matches;
}

std::vector<NameMatch> find_dns_in_bulk(DirectoryConnection& conn, NameKind kind, const std::string& base,
                                        const std::vector<std::string>& names, size_t names_per_search) {
    names_per_search = std::max<size_t>(names_per_search, 1);
    std::vector<NameMatch> matches;
    matches.reserve(names.size());
    for (size_t start = 0; start < names.size(); start += names_per_search) {
        const size_t end = std::min(names.size(), start + names_per_search);
        BatchLookup lookup(conn, kind, base, {names.begin() + start, names.begin() + end});
        lookup.send();
        for (auto& match : lookup.finish()) matches.push_back(std::move(match));
    }
    return matches;
}

QString unusable_match_text(const QString& name, const NameMatch& match) {
    if (match.refused()) return "The search for '" + name + "' was refused: " + QString::fromStdString(*match.refusal);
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
