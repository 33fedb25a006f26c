#pragma once
// What the pickers show, free of widgets: filters, list lines, sorting, the
// workstation filter and the shape of the OU tree.
#include <QString>
#include <QStringList>
#include <algorithm>
#include <string>
#include <vector>

#include "directory/directory_entry.h"
#include "storage/ou_settings.h"

namespace tavimor::pickers {

// ----- search pickers -----

inline const QString EM_DASH = QStringLiteral("\u2014");
inline const QString INITIAL_STATUS = QStringLiteral("Type at least 2 characters to search.");
inline const QString SEARCHING_STATUS = QStringLiteral("Searching\u2026");
constexpr int SEARCH_SIZE_LIMIT = 100;
constexpr int SEARCH_DELAY_MS = 350;
constexpr int MIN_SEARCH_CHARS = 2;

// One found user or group: the name Select writes and the line the list shows.
struct SearchResult {
    QString name;
    QString line;
};

enum class SearchKind { Users, Groups };

// The filter for the typed text (escaped here, so it matches the characters
// as typed anywhere inside the values).
std::string search_filter(SearchKind kind, const QString& text);
std::vector<std::string> search_attributes(SearchKind kind);
SearchResult user_result(const DirectoryEntry& entry);
SearchResult group_result(const DirectoryEntry& entry);
// "{n} result(s)." with " (limited to first 100)" before the full stop at the limit,
// or the no-result text with the term as typed.
QString search_status(SearchKind kind, int count, const QString& term);

// Stable sort by `name` compared in lower case.
template <typename T>
void sort_by_lower_name(std::vector<T>& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const T& a, const T& b) { return a.name.toLower() < b.name.toLower(); });
}

// ----- workstation picker -----

inline const std::string WORKSTATION_FILTER =
    "(&(objectCategory=computer)(objectClass=computer)(!(operatingSystem=*Server*))(!(primaryGroupID=516)))";

struct Workstation {
    QString name;  // account name without trailing "$"
    QString os;    // "Unknown OS" when absent
};

Workstation workstation_from_entry(const DirectoryEntry& entry);
QString workstation_line(const Workstation& ws);
// The name of a list line: the text before the first "   —   ".
QString workstation_name_from_line(const QString& line);
// Lines of the workstations whose lower-cased name or OS contains the
// lower-cased filter (not trimmed), in the given order.
QStringList filter_workstations(const std::vector<Workstation>& all, const QString& filter);

// The workstations of a picker, in list order, with each line's text and
// lower-case keys prepared once: refiltering on every keystroke is then a
// scan over tens of thousands of lines that allocates nothing per line.
class WorkstationIndex {
public:
    explicit WorkstationIndex(const std::vector<Workstation>& workstations);

    size_t size() const { return names_.size(); }
    const QString& name(size_t i) const { return names_[i]; }
    const QString& line(size_t i) const { return lines_[i]; }
    // The positions of the workstations filter_workstations would list, in
    // order, into `rows` (emptied first, its storage kept).
    void filter(const QString& filter, std::vector<int>& rows) const;

private:
    std::vector<QString> names_, lines_, name_keys_, os_keys_;
};
// The workstation picker's count line: "12,000 loaded…" while the list
// comes, "200,000 workstations" once it is complete, "12,000 loaded; the
// list is incomplete." when the directory failed before the end.
enum class ListLoad { Loading, Complete, Failed };
QString workstation_count_text(size_t loaded, ListLoad state);

// Appends each name not yet in `listed` to the box text, one per line; gives
// the new text and the number added. `listed` grows with every name added.
struct BulkAppend {
    QString text;
    int added = 0;
};
BulkAppend append_to_bulk_list(const QString& box_text, QStringList listed, const QStringList& names);

// ----- OU tree picker -----

inline const std::string OU_FILTER = "(objectClass=organizationalUnit)";

struct OuNode {
    std::string dn;
    std::string label;
    int parent = -1;  // index into the node list; -1 for a root
};

// The tree for the given roots and the DNs their searches found (root by root,
// each in directory order): roots first (a repeated one once), then each DN
// whose parent is already a node, parents before children, siblings in the
// order found, no DN twice (letter case ignored). A DN whose parent is not in
// the tree is left out, and with it everything beneath it.
std::vector<OuNode> build_ou_tree(const std::vector<OuRef>& roots, const std::vector<std::string>& found);

// "{label}  ({dn})" as the settings lists show an OU.
QString ou_list_line(const OuRef& ou);

}  // namespace tavimor::pickers
