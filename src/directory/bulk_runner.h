#pragma once
// Every bulk run: each listed name resolved and written in list order over
// one connection, one status per name.
#include <QString>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "directory/directory_connection.h"
#include "directory/session.h"

namespace tavimor {

// One line of a bulk run: the object name as listed and its status text
// ("ADDED", "REMOVED", "MOVED", "DELETED", "NOT FOUND", "FAILED: {result}",
// "FAILED: name matches {n} objects", "ERROR: {e}", "CANCELLED", and
// "UNKNOWN: sent, no answer ({e})" for a write sent before the connection
// failed that could not be read back afterwards).
struct BulkResult {
    QString name;
    QString status;
};

// Called as names are done with the number of names done so far.
using BulkProgressCallback = std::function<void(size_t done)>;

struct BulkStep {
    // Every object the name stands for, or the refused search; throws when the connection fails.
    std::function<NameMatch(const std::string& name)> resolve;
    // True when the write was made, false when the server refused it; throws when the connection fails.
    std::function<bool(const std::string& dn)> write;
    QString done_status;
};

// A refusal, of the search or of the write, becomes "FAILED: {result}"; a
// name that matches several objects is not written to; a client error in the
// write becomes "ERROR: {e}". When a lookup itself raises, the connection is no longer
// usable: that name and every later one get "ERROR: {e}", so each listed name
// still gets its line. Once `cancelled` is set, the names not begun get "CANCELLED".
std::vector<BulkResult> run_bulk(DirectoryConnection& conn, const std::vector<QString>& names, const BulkStep& step,
                                 const BulkProgressCallback& progress = {},
                                 const std::atomic<bool>* cancelled = nullptr);

// Every name with "ERROR: {error}", for a run whose connection broke before it began.
std::vector<BulkResult> all_failed(const std::vector<QString>& names, const std::exception& error);

// How the bulk runs group their requests. Larger batches mean fewer round
// trips; the statuses are the same whatever the sizes.
struct BatchSizes {
    size_t names_per_search = NAMES_PER_SEARCH;
    size_t members_per_modify = 1000;
    // Requests sent before the first answer is read: moves and deletes, or a
    // membership run's searches and its one modify on its way. With 1, each
    // request waits for the answer to the one before.
    size_t writes_in_flight = 32;
};

// Adds every listed user to the group, or removes them from it: the names
// found in batches, one search after the other, and the members written in
// modifies of up to members_per_modify, each sent once it is full or no
// search is left, the next search on its way meanwhile (a refused modify is
// split and tried again down to single names). Each name gets the status the
// write of it alone would have given. Once cancelled, nothing more is looked
// up; the members found before the Cancel are still written, and the names
// of the batch in hand and every later one are CANCELLED (or keep NOT FOUND
// and the like when their search had been answered).
//
// A modify, move or delete sent before the connection failed may have been
// carried out. Its names are read back over one new connection opened from
// `session`: they get the status of a write that succeeded, "ERROR: {e}"
// when the directory shows it was not carried out, and "UNKNOWN: sent, no
// answer ({e})" when that cannot be read. Names never sent keep "ERROR: {e}".
std::vector<BulkResult> bulk_change_group_membership(const DirectorySession& session, DirectoryConnection& conn,
                                                     const std::vector<QString>& usernames, const std::string& group_dn,
                                                     bool add, const BulkProgressCallback& progress = {},
                                                     const std::atomic<bool>* cancelled = nullptr,
                                                     const BatchSizes& sizes = {});
// Why the object at `dn` (where it lies now) may not be written to, or
// nothing when it may.
using PlaceCheck = std::function<std::optional<QString>(const std::string& dn)>;

// Moves or deletes the listed computers: the names found in batches, the
// writes sent without waiting for each answer, every status in list order.
// Once cancelled, nothing more is sent; the writes already sent still get
// their statuses. A move checks each computer's DN with `check_place` just
// before its write is queued, and the write goes to that DN: a refused name
// gets "FAILED: {refusal}" and nothing is sent for it.
std::vector<BulkResult> bulk_move_computers(const DirectorySession& session, DirectoryConnection& conn,
                                            const std::vector<QString>& computernames, const QString& dest_ou,
                                            const BulkProgressCallback& progress = {},
                                            const std::atomic<bool>* cancelled = nullptr, const BatchSizes& sizes = {},
                                            const PlaceCheck& check_place = {});
std::vector<BulkResult> bulk_delete_computers(const DirectorySession& session, DirectoryConnection& conn,
                                              const std::vector<QString>& computernames,
                                              const BulkProgressCallback& progress = {},
                                              const std::atomic<bool>* cancelled = nullptr,
                                              const BatchSizes& sizes = {});

// Whether the status tells of a success (it begins with MOVED, DELETED, ADDED or REMOVED).
bool succeeded(const BulkResult& result);
// How many statuses tell of a success.
int succeeded_count(const std::vector<BulkResult>& results);

}  // namespace tavimor
