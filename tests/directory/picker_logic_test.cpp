// What the pickers show, checked on hand-built entries (no directory needed).
#include <gtest/gtest.h>

#include "directory/picker_logic.h"

using namespace tavimor;
using namespace tavimor::pickers;

namespace {

// Each pair becomes one attribute with one value. An empty string is still set, so a test can tell
// an attribute that is present but blank from one left out of the list.
DirectoryEntry entry(const std::string& dn, std::vector<std::pair<std::string, std::string>> attrs) {
    DirectoryEntry e(dn);
    for (auto& [name, value] : attrs) e.set(name, DirectoryValue(value));
    return e;
}

// Pairs are given as DN first, label second, the order in which OuRef is built.
std::vector<OuRef> refs(std::vector<std::pair<std::string, std::string>> items) {
    std::vector<OuRef> out;
    for (auto& [dn, label] : items) out.emplace_back(dn, label);
    return out;
}

// "label<parent label" per node, for compact comparisons.
std::vector<std::string> shape(const std::vector<OuNode>& nodes) {
    // A node's parent is an index into the same vector, and a negative one marks a top-level node.
    // Sales at index 1 and East with parent 1 give "East<Sales".
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.label + (n.parent < 0 ? "" : "<" + nodes[n.parent].label));
    return out;
}

}  // namespace

TEST(PickerLogic, FiltersEscapeTheTypedText) {
    // The typed asterisk becomes \2a and matches literally; the bare asterisks around it belong to
    // the filter and make it a substring search.
    EXPECT_EQ(search_filter(SearchKind::Users, "a*b"),
              "(&(objectCategory=person)(objectClass=user)(|(sAMAccountName=*a\\2ab*)(displayName=*a\\2ab*)"
              "(mail=*a\\2ab*)(employeeID=*a\\2ab*)))");
    // A typed backslash comes out as one \5c, and the backslashes that the escaping itself adds in
    // \28 and \29 are not escaped a second time.
    EXPECT_EQ(search_filter(SearchKind::Groups, "(x)\\"),
              "(&(objectCategory=group)(|(cn=*\\28x\\29\\5c*)(description=*\\28x\\29\\5c*)))");
}

TEST(PickerLogic, ListLinesAndNames) {
    // The name falls back to the DN when the naming attribute is blank or absent. For users the
    // dash precedes whichever of display name and mail comes first, and a mail after a display
    // name is set off by two spaces only. User lines have two spaces on each side of the dash,
    // group lines three.
    struct Case {
        DirectoryEntry e;
        bool user;
        const char* name;
        const char* line;
    } cases[] = {
        {entry("CN=a", {{"sAMAccountName", "jdoe"}, {"displayName", "John Doe"}, {"mail", "j@x"}}), true, "jdoe",
         "jdoe  \u2014  John Doe  j@x"},
        {entry("CN=a", {{"sAMAccountName", "jdoe"}, {"displayName", "John Doe"}}), true, "jdoe",
         "jdoe  \u2014  John Doe"},
        {entry("CN=a", {{"sAMAccountName", "jdoe"}, {"mail", "j@x"}}), true, "jdoe", "jdoe  \u2014  j@x"},
        {entry("CN=a", {{"sAMAccountName", "jdoe"}}), true, "jdoe", "jdoe"},
        {entry("CN=No Sam,DC=x", {{"sAMAccountName", ""}}), true, "CN=No Sam,DC=x", "CN=No Sam,DC=x"},
        {entry("CN=g", {{"cn", "Sales"}, {"description", "All sales"}}), false, "Sales", "Sales   \u2014   All sales"},
        {entry("CN=g", {{"cn", "Sales"}}), false, "Sales", "Sales"},
        {entry("CN=g,DC=x", {}), false, "CN=g,DC=x", "CN=g,DC=x"},
    };
    for (const auto& c : cases) {
        const SearchResult r = c.user ? user_result(c.e) : group_result(c.e);
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.line, QString::fromUtf8(c.line));
    }
}

TEST(PickerLogic, StatusTexts) {
    EXPECT_EQ(search_status(SearchKind::Users, 0, "zz"), "No users found matching \"zz\".");
    EXPECT_EQ(search_status(SearchKind::Groups, 0, "a*b"), "No groups found matching \"a*b\".");
    EXPECT_EQ(search_status(SearchKind::Users, 1, "x"), "1 result(s).");
    EXPECT_EQ(search_status(SearchKind::Users, 99, "x"), "99 result(s).");
    // The limit note starts at exactly 100, so 99 results show the plain count.
    EXPECT_EQ(search_status(SearchKind::Groups, 100, "x"), "100 result(s) (limited to first 100).");
}

TEST(PickerLogic, SortIgnoresCaseAndKeepsEqualKeysInOrder) {
    // The second field tags each entry's starting place. Beta, BETA and beta compare equal, so
    // their tags must come out as 2, 4, 5, which an unstable sort would not guarantee.
    std::vector<SearchResult> r{{"gamma", "1"}, {"Beta", "2"}, {"alpha", "3"}, {"BETA", "4"}, {"beta", "5"}};
    sort_by_lower_name(r);
    QStringList lines;
    for (const auto& x : r) lines << x.line;
    EXPECT_EQ(lines, QStringList({"3", "2", "4", "5", "1"}));
}

TEST(PickerLogic, WorkstationsAndTheirFilter) {
    const Workstation a = workstation_from_entry(
        entry("CN=PC1,DC=x", {{"sAMAccountName", "PC1$"}, {"operatingSystem", "Windows 11 Pro"}}));
    // Without an account name the DN is taken whole: its dollar signs stay, while PC1$ above loses
    // the one at its end.
    const Workstation b = workstation_from_entry(entry("CN=Lab$$,DC=x", {{"operatingSystem", ""}}));
    EXPECT_EQ(a.name, "PC1");
    EXPECT_EQ(workstation_line(a), QString::fromUtf8("PC1   \u2014   Windows 11 Pro"));
    EXPECT_EQ(b.name, "CN=Lab$$,DC=x");  // no account name: the DN
    EXPECT_EQ(b.os, "Unknown OS");
    // Reading the name back from a line must undo workstation_line, since the filter loop below
    // recovers names that way.
    EXPECT_EQ(workstation_name_from_line(workstation_line(a)), "PC1");

    // The filter looks in both name and system: "pro" finds PROBE by its name and pc1 by "Windows
    // 11 Pro", but not pc2, as "Enterprise" does not contain it.
    const std::vector<Workstation> all{{"PROBE", "Linux"}, {"pc1", "Windows 11 Pro"}, {"pc2", "Windows 10 Enterprise"}};
    struct Case {
        const char* filter;
        QStringList names;
    } cases[] = {
        {"", {"PROBE", "pc1", "pc2"}},
        {"pro", {"PROBE", "pc1"}},
        {"PRO", {"PROBE", "pc1"}},
        {" pc", {}},        // not trimmed: a leading space does not match a name's start
        {" pro", {"pc1"}},  // "11 Pro"
    };
    const WorkstationIndex index(all);
    // The stale rows show that filter replaces what the vector held; if it appended, the first
    // case would yield more than three names.
    std::vector<int> rows{7, 8, 9};  // reused from keystroke to keystroke
    for (const auto& c : cases) {
        QStringList names;
        for (const auto& line : filter_workstations(all, c.filter)) names << workstation_name_from_line(line);
        EXPECT_EQ(names, c.names) << c.filter;

        // The index must pick the same workstations in the same order as filter_workstations. Its
        // rows are positions in the list it was built from.
        index.filter(c.filter, rows);
        QStringList indexed;
        for (int row : rows) indexed << index.name(static_cast<size_t>(row));
        EXPECT_EQ(indexed, c.names) << c.filter;
    }
    EXPECT_EQ(index.line(1), workstation_line(all[1]));
}

TEST(PickerLogic, BulkAppendSkipsListedNames) {
    // Whether a name is already there is decided by `listed`, not by the raw text: the box "PC01$"
    // with PC01 listed gains nothing. `text` is the whole new content of the box, and `added`
    // counts only the names appended.
    struct Case {
        const char* box;
        QStringList listed;
        QStringList names;
        const char* text;
        int added;
    } cases[] = {
        {"", {}, {"A", "B", "C"}, "A\nB\nC", 3},   {"B", {"B"}, {"A", "B", "C"}, "B\nA\nC", 2},
        {"PC01$", {"PC01"}, {"PC01"}, "PC01$", 0}, {"pc01", {"pc01"}, {"PC01"}, "pc01\nPC01", 1},  // letter case counts
        {"X\n", {"X"}, {"Y"}, "X\n\nY", 1},  // an ending line break leaves one empty line
        {"  \n", {}, {"Y"}, "  \nY", 1},     // blank box: no break added before the first name
    };
    for (const auto& c : cases) {
        const BulkAppend r = append_to_bulk_list(c.box, c.listed, c.names);
        EXPECT_EQ(r.text, c.text) << c.box;
        EXPECT_EQ(r.added, c.added) << c.box;
    }
}

TEST(PickerLogic, OuTreeShape) {
    const std::string base = "DC=x,DC=y";
    // Nested allowed roots: Sales is a top-level node once, not again under Staff.
    auto nodes = build_ou_tree(refs({{"OU=Staff," + base, "Staff"}, {"OU=Sales,OU=Staff," + base, "Sales"}}),
                               {"OU=Staff," + base, "OU=Sales,OU=Staff," + base, "OU=East,OU=Sales,OU=Staff," + base,
                                "OU=Sales,OU=Staff," + base, "OU=East,OU=Sales,OU=Staff," + base});
    // Sales and East are each passed in twice, as overlapping roots would find them, yet appear
    // once. East hangs under the top-level Sales.
    EXPECT_EQ(shape(nodes), (std::vector<std::string>{"Staff", "Sales", "East<Sales"}));

    // Root typed in other letter case; children sorted by depth, siblings kept in found order;
    // an OU under a non-OU container is left out with its subtree; labels unescaped.
    nodes = build_ou_tree(refs({{"dc=X,dc=Y", "dc=X,dc=Y"}, {"DC=x,DC=y", "again"}}),
                          {"OU=Deep,OU=Zeta," + base, "OU=Zeta," + base, "OU=Alpha," + base, "OU=Hidden,CN=Box," + base,
                           "OU=Under,OU=Hidden,CN=Box," + base, "OU=Roe\\, Jane,OU=Alpha," + base,
                           "OU=Kid,OU=Roe\\, Jane,OU=Alpha," + base});
    // The second root is the same DN in other case, so the first one's label stays and "again" is
    // dropped. Deep was found before Zeta but follows it, because a parent must be placed before
    // its children. The escaped comma does not split the DN, so Kid still finds Roe, Jane as its
    // parent.
    EXPECT_EQ(shape(nodes), (std::vector<std::string>{"dc=X,dc=Y", "Zeta<dc=X,dc=Y", "Alpha<dc=X,dc=Y", "Deep<Zeta",
                                                      "Roe, Jane<Alpha", "Kid<Roe, Jane"}));
    // The node keeps the DN as it was found, not respelled to match the letter case of the typed
    // root.
    EXPECT_EQ(nodes[1].dn, "OU=Zeta," + base);
}

TEST(PickerLogic, OuListLine) { EXPECT_EQ(ou_list_line(OuRef("OU=Sales,DC=x", "Sales")), "Sales  (OU=Sales,DC=x)"); }
