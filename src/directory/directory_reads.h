#pragma once
// The reads behind the lookups, the locked-out report and the pickers, free
// of widgets. Each runs on a bound connection, never throws, and gives what it
// read together with the text the operator is told when something went wrong.
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "directory/directory_connection.h"
#include "directory/directory_entry.h"
#include "directory/picker_logic.h"
#include "storage/result.h"

namespace tavimor {

// Each read gives a Result: `error`, when not empty, is the text of the
// "Error" box (or status line) the operator sees. Without `value` there is
// nothing to show; a read that broke off part-way may still give what it had
// (for the lookups: nothing found), which the window shows after the error.

struct Matches {
    std::vector<DirectoryEntry> entries;
    bool more = false;  // the server stopped at the limit asked for
    // For a lookup: the "Error" box when nothing matched, the title of the
    // picker that several matches open, and its line for each match.
    QString no_match_text;
    QString picker_title;
    std::string (*describe)(const DirectoryEntry&) = nullptr;
};

// One subtree search below `base`. A search the server refused gives no value
// and "The search was refused: {result}"; a connection that broke gives its
// error and no match.
Result<Matches> search_below(DirectoryConnection& conn, const std::string& base, const std::string& filter,
                             const std::vector<std::string>& attributes, std::optional<int> size_limit = std::nullopt);
// The entry `dn` itself with `attributes` (long values in ranges).
Result<DirectoryEntry> read_entry(DirectoryConnection& conn, const std::string& dn,
                                  const std::vector<std::string>& attributes);

// The lookups: the accounts whose names match what the operator typed, at
// most lookup_match_limit() of them.
Result<Matches> find_users(DirectoryConnection& conn, const std::string& base, const std::string& query);
Result<Matches> find_computers(DirectoryConnection& conn, const std::string& base, const std::string& query);
Result<Matches> find_groups(DirectoryConnection& conn, const std::string& base, const std::string& query);
// The chosen group with its members.
Result<DirectoryEntry> read_group_members(DirectoryConnection& conn, const std::string& group_dn);

// One line of the locked-out report and the account name it stands for.
struct LockedAccount {
    QString line;
    QString name;
};
Result<std::vector<LockedAccount>> find_locked_accounts(DirectoryConnection& conn, const std::string& base);

// The workstation picker's list: the end-user computers of the domain (below
// its default naming context, else `base`), sorted by name.
Result<std::vector<pickers::Workstation>> list_workstations(DirectoryConnection& conn, const std::string& base);
// The same list as it comes, page by page in the directory's order, each page
// handed to `on_page` (answering false reads no more); gives how many were read.
using WorkstationPageHandler = std::function<bool(std::vector<pickers::Workstation>&& page)>;
Result<size_t> stream_workstations(DirectoryConnection& conn, const std::string& base,
                                   const WorkstationPageHandler& on_page);
// The DNs of the OUs below each of `roots` (the OU picker's tree).
Result<std::vector<std::string>> list_ou_dns(DirectoryConnection& conn, const std::vector<OuRef>& roots);
// The search picker's matches for `term`, sorted by name; the error is the
// picker's status line.
Result<std::vector<pickers::SearchResult>> find_picker_matches(DirectoryConnection& conn, const std::string& base,
                                                               pickers::SearchKind kind, const QString& term);

}  // namespace tavimor
