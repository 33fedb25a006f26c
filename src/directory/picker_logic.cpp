/*
 * Holds the logic behind the pickers for users, groups, workstations and OUs: search filters, the
 * lines shown for results, list filtering and the OU tree. A search's text goes through
 * search_filter, and an entry found becomes a name plus a display line. Workstations are indexed
 * once and then filtered by row number. Letter case is ignored when filtering workstations and
 * matching DNs, but not when adding names to the bulk list.
 */
#include "directory/picker_logic.h"

#include <QLocale>
#include <unordered_map>

#include "directory/directory_value.h"
#include "directory/dn.h"
#include "directory/ldap_filter.h"

namespace tavimor::pickers {

namespace {

// The first value of an attribute as text; empty when absent.
QString first_text(const DirectoryEntry& entry, const char* name) {
    const Scalar* value = entry.get(name).first();
    return value ? QString::fromStdString(scalar_text(*value)) : QString();
}

QString lower_key(const std::string& dn) { return QString::fromStdString(dn).toLower(); }

}  // namespace

std::string search_filter(SearchKind kind, const QString& text) {
    const std::string t = escape_filter_value(text.toStdString());
    if (kind == SearchKind::Users)
        return "(&(objectCategory=person)(objectClass=user)(|(sAMAccountName=*" + t + "*)(displayName=*" + t +
               "*)(mail=*" + t + "*)(employeeID=*" + t + "*)))";
    return "(&(objectCategory=group)(|(cn=*" + t + "*)(description=*" + t + "*)))";
}

std::vector<std::string> search_attributes(SearchKind kind) {
    if (kind == SearchKind::Users) return {"sAMAccountName", "displayName", "mail"};
    return {"cn", "description"};
}

SearchResult user_result(const DirectoryEntry& entry) {
    QString name = first_text(entry, "sAMAccountName");
    // An entry without an account name is still listed, with its DN as the name.
    if (name.isEmpty()) name = QString::fromStdString(entry.dn());
    QStringList extra;
    for (const char* attr : {"displayName", "mail"})
        if (QString v = first_text(entry, attr); !v.isEmpty()) extra << v;
    QString line = name;
    if (!extra.isEmpty()) line += "  " + EM_DASH + "  " + extra.join("  ");
    return {name, line};
}

SearchResult group_result(const DirectoryEntry& entry) {
    QString name = first_text(entry, "cn");
    if (name.isEmpty()) name = QString::fromStdString(entry.dn());
    const QString desc = first_text(entry, "description");
    return {name, desc.isEmpty() ? name : name + "   " + EM_DASH + "   " + desc};
}

QString search_status(SearchKind kind, int count, const QString& term) {
    if (count == 0)
        return QString(kind == SearchKind::Users ? "No users found matching \"%1\"."
                                                 : "No groups found matching \"%1\".")
            .arg(term);
    QString status = QString("%1 result(s)").arg(count);
    // Reaching the limit is the only sign used here that the list may be cut short; a search with
    // exactly that many matches reads the same.
    if (count == SEARCH_SIZE_LIMIT) status += QString(" (limited to first %1)").arg(SEARCH_SIZE_LIMIT);
    return status + ".";
}

Workstation workstation_from_entry(const DirectoryEntry& entry) {
    // Computer account names end in $, which is dropped: PC01$ becomes PC01.
    QString name =
        entry.has("sAMAccountName") ? first_text(entry, "sAMAccountName") : QString::fromStdString(entry.dn());
    while (name.endsWith('$')) name.chop(1);
    QString os = first_text(entry, "operatingSystem");
    if (os.isEmpty()) os = "Unknown OS";
    return {name, os};
}

QString workstation_line(const Workstation& ws) { return ws.name + "   " + EM_DASH + "   " + ws.os; }

QString workstation_name_from_line(const QString& line) {
    // Must match the separator workstation_line writes, three spaces on each side; a line without
    // it is taken as a bare name.
    const int at = line.indexOf("   " + EM_DASH + "   ");
    return at < 0 ? line : line.left(at);
}

QStringList filter_workstations(const std::vector<Workstation>& all, const QString& filter) {
    const WorkstationIndex index(all);
    std::vector<int> rows;
    index.filter(filter, rows);
    QStringList lines;
    for (int row : rows) lines << index.line(static_cast<size_t>(row));
    return lines;
}

// The four columns run parallel: row i of each belongs to workstation i, and that is the number
// filter hands out. Lower-casing here spares each filter call from doing it for the whole list.
WorkstationIndex::WorkstationIndex(const std::vector<Workstation>& workstations) {
    for (auto* column : {&names_, &lines_, &name_keys_, &os_keys_}) column->reserve(workstations.size());
    for (const auto& ws : workstations) {
        names_.push_back(ws.name);
        lines_.push_back(workstation_line(ws));
        name_keys_.push_back(ws.name.toLower());
        os_keys_.push_back(ws.os.toLower());
    }
}

void WorkstationIndex::filter(const QString& filter, std::vector<int>& rows) const {
    const QString key = filter.toLower();
    // The caller's vector is refilled, in list order. An empty filter matches every row, since
    // every string contains the empty one.
    rows.clear();
    for (size_t i = 0; i < names_.size(); ++i)
        if (name_keys_[i].contains(key) || os_keys_[i].contains(key)) rows.push_back(static_cast<int>(i));
}

QString workstation_count_text(size_t loaded, ListLoad state) {
    // "12,000" whatever the system's language: the window speaks English.
    const QString count = QLocale(QLocale::English, QLocale::UnitedStates).toString(static_cast<qulonglong>(loaded));
    switch (state) {
    case ListLoad::Loading: return count + QStringLiteral(" loaded\u2026");
    case ListLoad::Complete: return count + (loaded == 1 ? " workstation" : " workstations");
    case ListLoad::Failed: return count + " loaded; the list is incomplete.";
    }
    return count;
}

// With "A" in the box and listed, adding B, B and A gives A and B on two lines and a count of 1.
// Each added name joins `listed`, a copy of the caller's list, which is what stops the second B.
BulkAppend append_to_bulk_list(const QString& box_text, QStringList listed, const QStringList& names) {
    BulkAppend out{box_text, 0};
    for (const QString& name : names) {
        if (listed.contains(name)) continue;  // letter case counts
        // A box holding only white space counts as empty, so no line break goes before its first
        // name.
        if (!out.text.trimmed().isEmpty()) out.text += '\n';
        out.text += name;
        listed << name;
        ++out.added;
    }
    return out;
}

std::vector<OuNode> build_ou_tree(const std::vector<OuRef>& roots, const std::vector<std::string>& found) {
    std::vector<OuNode> nodes;
    std::unordered_map<QString, int> by_dn;  // lower-cased DN -> node
    for (const auto& root : roots) {
        const QString key = lower_key(root.dn);
        if (by_dn.contains(key)) continue;
        by_dn.emplace(key, static_cast<int>(nodes.size()));
        // Roots keep parent -1 even when one lies under another.
        nodes.push_back({root.dn, root.label, -1});
    }
    // Fewest RDNs first, so parents come before their children; a stable sort
    // keeps siblings in the order the directory gave them.
    std::vector<std::pair<size_t, const std::string*>> sorted;
    sorted.reserve(found.size());
    for (const auto& dn : found) sorted.emplace_back(split_dn(dn).size(), &dn);
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [depth, dn] : sorted) {
        // Only nodes already placed can be parents, so an OU whose parent is neither a root nor
        // found is dropped, and its own children then find no parent either. With OU=A as root,
        // OU=B,OU=A is placed first and OU=C,OU=B,OU=A then hangs from it, whichever was found
        // first.
        const auto parent = by_dn.find(lower_key(parent_dn(*dn)));
        if (parent == by_dn.end()) continue;
        const QString key = lower_key(*dn);
        // Skips a root that the search returned again, or a DN found twice.
        if (by_dn.contains(key)) continue;
        by_dn.emplace(key, static_cast<int>(nodes.size()));
        nodes.push_back({*dn, first_rdn_value(*dn), parent->second});
    }
    return nodes;
}

QString ou_list_line(const OuRef& ou) {
    return QString::fromStdString(ou.label) + "  (" + QString::fromStdString(ou.dn) + ")";
}

}  // namespace tavimor::pickers
