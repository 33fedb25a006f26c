/*
 * Runs the searches behind lookups, reports and pickers and turns their outcome into a Result.
 * Lookups, single-entry reads and the locked-out report go through search_scoped, which tells a
 * refused search from a broken connection; the workstation, OU and picker reads call the
 * connection themselves. The connection keeps what its last search gave, so entries and result
 * text are taken from it before another search runs.
 */
#include "directory/directory_reads.h"

#include <exception>

#include "directory/lookup_records.h"

namespace tavimor {

namespace {

// The sizeLimitExceeded result code: the server stopped at the limit asked for.
constexpr int SIZE_LIMIT_EXCEEDED = 4;

QString text_of(const std::exception& e) { return QString::fromStdString(e.what()); }

// With base_scope the search reads the entry `base` itself, otherwise what lies below it. A
// refusal gives an error without a value, a broken connection an error with empty Matches, and
// success a value without an error, so callers must choose with care whether they test `value` or
// `error`.
Result<Matches> search_scoped(DirectoryConnection& conn, const std::string& base, const std::string& filter,
                              const std::vector<std::string>& attributes, std::optional<int> size_limit,
                              bool base_scope) {
    try {
        if (!conn.search(base, filter, attributes, size_limit, base_scope))
            // Not "no match": the server did not look (busy, unavailable, no such Base DN).
            return Result<Matches>::failed("The search was refused: " + QString::fromStdString(conn.result_text()));
        Matches matches;
        matches.entries = conn.entries();
        // The entries are kept even when the limit cut the search short; `more` tells the caller
        // that others may exist.
        matches.more = conn.last_result().code == SIZE_LIMIT_EXCEEDED;
        return Result<Matches>::found(std::move(matches));
    } catch (const std::exception& e) {
        // The connection broke: its error, then nothing found.
        return Result<Matches>{Matches{}, text_of(e)};
    }
}

Result<Matches> find_limited(DirectoryConnection& conn, const std::string& base, const std::string& filter,
                             const std::vector<std::string>& attributes, QString no_match_text, QString picker_title,
                             std::string (*describe)(const DirectoryEntry&)) {
    auto found = search_scoped(conn, base, filter, attributes, lookup_match_limit(), false);
    // A value is present after a broken connection too, so the texts are filled in then as well
    // and the window can show the no-match box after the error. Only a refusal skips this.
    if (found.value) {
        found.value->no_match_text = std::move(no_match_text);
        found.value->picker_title = std::move(picker_title);
        found.value->describe = describe;
    }
    return found;
}

QString typed(const std::string& query) { return QString::fromStdString(query); }

}  // namespace

Result<Matches> search_below(DirectoryConnection& conn, const std::string& base, const std::string& filter,
                             const std::vector<std::string>& attributes, std::optional<int> size_limit) {
    return search_scoped(conn, base, filter, attributes, size_limit, false);
}

Result<DirectoryEntry> read_entry(DirectoryConnection& conn, const std::string& dn,
                                  const std::vector<std::string>& attributes) {
    // The filter matches any entry, since each has an objectClass; base scope narrows the search
    // to `dn` alone, so no size limit is needed.
    auto found = search_scoped(conn, dn, "(objectClass=*)", attributes, std::nullopt, true);
    // The error is tested first because a broken connection gives a value with no entries, which
    // would otherwise be reported as an entry that was not found.
    if (!found.error.isEmpty()) return Result<DirectoryEntry>::failed(found.error);
    if (found.value->entries.empty())
        // Gone between the search and the read.
        return Result<DirectoryEntry>::failed("The search found nothing: " + QString::fromStdString(dn) +
                                              " was not found.");
    return Result<DirectoryEntry>::found(std::move(found.value->entries.front()));
}

// Users, computers and groups follow one pattern: a filter built from the query, an attribute
// list, the two texts and a describe function for the picker's lines. For the query roe the
// message reads: No users found matching 'roe'.
Result<Matches> find_users(DirectoryConnection& conn, const std::string& base, const std::string& query) {
    return find_limited(conn, base, user_lookup_filter(query), USER_LOOKUP_ATTRIBUTES,
                        QString("No users found matching '%1'.").arg(typed(query)), "Multiple Users Found",
                        describe_user_match);
}

Result<Matches> find_computers(DirectoryConnection& conn, const std::string& base, const std::string& query) {
    return find_limited(conn, base, computer_lookup_filter(query), COMPUTER_LOOKUP_ATTRIBUTES,
                        QString("No computers found matching '%1'.").arg(typed(query)), "Multiple Computers Found",
                        describe_computer_match);
}

Result<Matches> find_groups(DirectoryConnection& conn, const std::string& base, const std::string& query) {
    return find_limited(conn, base, group_lookup_filter(query), GROUP_LOOKUP_ATTRIBUTES,
                        QString("No groups found matching '%1'.").arg(typed(query)), "Multiple Groups Found",
                        describe_group_match);
}

Result<DirectoryEntry> read_group_members(DirectoryConnection& conn, const std::string& group_dn) {
    return read_entry(conn, group_dn, GROUP_MEMBER_ATTRIBUTES);
}

Result<std::vector<LockedAccount>> find_locked_accounts(DirectoryConnection& conn, const std::string& base) {
    auto found = search_below(conn, base, LOCKED_ACCOUNTS_FILTER, LOCKED_ACCOUNTS_ATTRIBUTES);
    // Only a refusal ends here. After a broken connection the value is there but empty, so the
    // caller gets an empty list together with the error.
    if (!found.value) return Result<std::vector<LockedAccount>>::failed(found.error);
    std::vector<LockedAccount> accounts;
    accounts.reserve(found.value->entries.size());
    for (const auto& entry : found.value->entries)
        accounts.push_back(
            {QString::fromStdString(locked_account_line(entry)), QString::fromStdString(locked_account_name(entry))});
    return Result<std::vector<LockedAccount>>{std::move(accounts), found.error};
}

// Collects the pages of stream_workstations into one list. They come in the directory's order, so
// sorting waits until the last page is in, and an error on the way drops the pages already
// collected.
Result<std::vector<pickers::Workstation>> list_workstations(DirectoryConnection& conn, const std::string& base) {
    std::vector<pickers::Workstation> workstations;
    auto read = stream_workstations(conn, base, [&](std::vector<pickers::Workstation>&& page) {
        workstations.insert(workstations.end(), std::make_move_iterator(page.begin()),
                            std::make_move_iterator(page.end()));
        return true;
    });
    if (!read.value) return Result<std::vector<pickers::Workstation>>::failed(read.error);
    pickers::sort_by_lower_name(workstations);
    return Result<std::vector<pickers::Workstation>>::found(std::move(workstations));
}

Result<size_t> stream_workstations(DirectoryConnection& conn, const std::string& base,
                                   const WorkstationPageHandler& on_page) {
    try {
        const auto naming_context = conn.default_naming_context();
        // A missing or empty naming context falls back to `base`, so the search still has a place
        // to start.
        const std::string below = naming_context && !naming_context->empty() ? *naming_context : base;
        // Only what the list shows. A search refused at once lists nothing;
        // refused after pages were handed on, the list shown is incomplete.
        size_t read = 0;
        const bool searched =
            conn.search_paged(below, pickers::WORKSTATION_FILTER, {"sAMAccountName", "operatingSystem"},
                              [&](std::vector<DirectoryEntry>& entries) {
                                  std::vector<pickers::Workstation> page;
                                  page.reserve(entries.size());
                                  for (const auto& entry : entries)
                                      page.push_back(pickers::workstation_from_entry(entry));
                                  entries = {};  // the raw entries go before the page is handed on
                                  // Counted before the move below, which may leave the page empty;
                                  // a page at which the handler says stop is counted too.
                                  read += page.size();
                                  return on_page(std::move(page));
                              });
        if (!searched && read > 0)
            return Result<size_t>::failed("The search was refused: " + QString::fromStdString(conn.result_text()));
        return Result<size_t>::found(read);
    } catch (const std::exception& e) {
        // Pages handed on before the break stay with the caller; only their count is lost.
        return Result<size_t>::failed(text_of(e));
    }
}

Result<std::vector<std::string>> list_ou_dns(DirectoryConnection& conn, const std::vector<OuRef>& roots) {
    try {
        // The DNs come root by root, in the order of `roots`, and an OU below two of them is
        // listed twice. An exception at a later root drops what the earlier ones gave.
        std::vector<std::string> found;
        for (const auto& root : roots) {
            conn.search(root.dn, pickers::OU_FILTER, {"ou", "distinguishedName"});
            for (const auto& entry : conn.entries()) found.push_back(entry.dn());
        }
        return Result<std::vector<std::string>>::found(std::move(found));
    } catch (const std::exception& e) {
        return Result<std::vector<std::string>>::failed("Could not search Organizational Units.\n\n" + text_of(e));
    }
}

Result<std::vector<pickers::SearchResult>> find_picker_matches(DirectoryConnection& conn, const std::string& base,
                                                               pickers::SearchKind kind, const QString& term) {
    try {
        // The kind picks filter, attributes and converter together, and these must match; any kind
        // but Users is converted by group_result.
        conn.search(base, pickers::search_filter(kind, term), pickers::search_attributes(kind),
                    pickers::SEARCH_SIZE_LIMIT);
        std::vector<pickers::SearchResult> results;
        for (const auto& entry : conn.entries())
            results.push_back(kind == pickers::SearchKind::Users ? pickers::user_result(entry)
                                                                 : pickers::group_result(entry));
        // Sorting comes after the size limit, so the list holds the entries the server returned,
        // in order, not the first names of all matches.
        pickers::sort_by_lower_name(results);
        return Result<std::vector<pickers::SearchResult>>::found(std::move(results));
    } catch (const std::exception& e) {
        return Result<std::vector<pickers::SearchResult>>::failed(QString("Search error: %1").arg(text_of(e)));
    }
}

}  // namespace tavimor
