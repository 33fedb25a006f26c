#pragma once
// Finding the DN of a user, group or computer from a typed name.
// Every match is kept, so that a write can refuse a name that stands for
// several objects; a refused search keeps the server's result text; a broken
// connection raises DirectoryError.
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "directory/directory_connection.h"

namespace tavimor {

// What the directory answered for one typed name.
struct NameMatch {
    std::vector<std::string> dns;        // every match, in the server's order
    std::optional<std::string> refusal;  // the server's result text when it refused the search

    bool refused() const { return refusal.has_value(); }
    bool not_found() const { return !refused() && dns.empty(); }
    bool ambiguous() const { return dns.size() > 1; }
    // The DN when exactly one object matches.
    std::optional<std::string> unique() const {
        if (refused() || dns.size() != 1) return std::nullopt;
        return dns.front();
    }
};

NameMatch find_user_dn(DirectoryConnection& conn, const std::string& base, const std::string& name);
NameMatch find_group_dn(DirectoryConnection& conn, const std::string& base, const std::string& name);
// Computers are searched below the domain's defaultNamingContext (or `fallback_base`
// when the server did not tell it), by common name or account name, "$" optional.
NameMatch find_computer_dn(DirectoryConnection& conn, const std::string& fallback_base, const std::string& name);
// The kinds of object a bulk run names.
enum class NameKind { User, Computer };

// How many names one search of find_dns_in_bulk asks for, unless told otherwise.
constexpr size_t NAMES_PER_SEARCH = 100;

// What find_user_dn (NameKind::User, below `base`) or find_computer_dn
// (`base` as its fallback) answers for each name, in the order of `names`,
// found with one search for up to `names_per_search` names. A name the batch
// cannot settle exactly as its own search would (one with spaces or
// characters beyond ASCII, which the server compares by rules of its own) is
// searched for alone, and so is every name of a batch that the server refused
// or answered with an entry no name accounts for, or with an entry whose cn or
// sAMAccountName holds characters beyond printable ASCII (the server may have
// matched it to a name by folding accents). Raises DirectoryError when the
// connection fails.
std::vector<NameMatch> find_dns_in_bulk(DirectoryConnection& conn, NameKind kind, const std::string& base,
                                        const std::vector<std::string>& names,
                                        size_t names_per_search = NAMES_PER_SEARCH);

// One search's worth of find_dns_in_bulk split into sending the search and
// reading its answer, so that a bulk run can have other requests on the
// connection while the server answers. Each name gets what find_dns_in_bulk
// gives it.
class BatchLookup {
public:
    BatchLookup(DirectoryConnection& conn, NameKind kind, std::string base, std::vector<std::string> names);
    // Sends the one search for the names that can share it (nothing when none can).
    void send();
    // Every name's match, in the order of the names: read from the answer, or
    // searched for alone. Raises DirectoryError when the connection fails.
    std::vector<NameMatch> finish();

private:
    // More entries than this for one batch: its names are searched for one by one.
    static constexpr int BATCH_SIZE_LIMIT = 1000;

    DirectoryConnection& conn_;
    NameKind kind_;
    std::string base_;
    std::vector<std::string> names_;
    std::vector<std::string> keys_;   // a name's lower-case key; empty when it is searched for alone
    std::vector<std::string> batch_;  // the keys the search asks for, each once
    std::optional<SentRequest> sent_;
};

// The typed computer name trimmed and without its trailing "$" characters.
std::string bare_computer_name(const std::string& name);

// The operator's texts for a name that cannot be written to. The box of a
// single operation: the refused search with the server's text, or every
// matching DN. Only for a refused or ambiguous match.
QString unusable_match_text(const QString& name, const NameMatch& match);
// The status of that name in a bulk run ("FAILED: ...").
QString unusable_match_status(const NameMatch& match);

}  // namespace tavimor
