#include "directory/bulk_runner.h"

#include "directory/dn.h"
#include "directory/ldap_filter.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <set>

namespace tavimor {

std::vector<BulkResult> run_bulk(DirectoryConnection& conn, const std::vector<QString>& names, const BulkStep& step,
                                 const BulkProgressCallback& progress, const std::atomic<bool>* cancelled) {
    std::vector<BulkResult> results;
    results.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        if (cancelled && *cancelled) {
            for (size_t j = i; j < names.size(); ++j) results.push_back({names[j], "CANCELLED"});
            break;
        }
        const QString& name = names[i];
        NameMatch match;
        try {
            match = step.resolve(name.toStdString());
        } catch (const std::exception& e) {
            const QString status = "ERROR: " + QString::fromStdString(e.what());
            for (size_t j = i; j < names.size(); ++j) results.push_back({names[j], status});
            break;
        }
        const auto dn = match.unique();
        if (match.not_found()) {
            results.push_back({name, "NOT FOUND"});
        } else if (!dn) {
            results.push_back({name, unusable_match_status(match)});
        } else {
            try {
                if (step.write(*dn)) results.push_back({name, step.done_status});
                else results.push_back({name, "FAILED: " + QString::fromStdString(conn.result_text())});
            } catch (const std::exception& e) {
                results.push_back({name, "ERROR: " + QString::fromStdString(e.what())});
            }
        }
        if (progress) progress(i + 1);
    }
    return results;
}

std::vector<BulkResult> all_failed(const std::vector<QString>& names, const std::exception& error) {
    const QString status = "ERROR: " + QString::fromStdString(error.what());
    std::vector<BulkResult> results;
    results.reserve(names.size());
    for (const auto& name : names) results.push_back({name, status});
    return results;
}

namespace {

// A refused batch of members is tried again in this many parts, down to single names.
constexpr size_t PARTS_OF_REFUSED_BATCH = 4;

QString error_status(const std::exception& e) { return "ERROR: " + QString::fromStdString(e.what()); }

// A write that went out and whose answer never came: done or not, only the directory can tell.
QString unknown_status(const std::exception& e) {
    return "UNKNOWN: sent, no answer (" + QString::fromStdString(e.what()) + ")";
}

// The status of a write's result, worded as the write of that one name alone would be.
QString write_status(const LdapResult& result, const QString& done_status) {
    if (result.code == 0) return done_status;
    if (result.code < 0) return "ERROR: " + QString::fromStdString(result.diagnostic);
    return "FAILED: " + QString::fromStdString(DirectoryConnection::result_text(result));
}

std::vector<std::string> std_names(const std::vector<QString>& names, size_t begin, size_t end) {
    std::vector<std::string> out;
    for (size_t i = begin; i < end; ++i) out.push_back(names[i].toStdString());
    return out;
}

// The rows of a run that is filled in as its names settle, in any order,
// and read out in list order.
class BulkRows {
public:
    BulkRows(const std::vector<QString>& names, const BulkProgressCallback& progress)
        : names_(names), statuses_(names.size()), progress_(progress) {}

    void settle(size_t index, QString status) {
        statuses_[index] = std::move(status);
        ++settled_;
    }
    bool settled(size_t index) const { return !statuses_[index].isNull(); }
    // A name settled before gets the status the directory showed afterwards.
    void restate(size_t index, QString status) { statuses_[index] = std::move(status); }
    // Every name from `index` on that has no status yet.
    void settle_rest(size_t index, const QString& status) {
        for (size_t i = index; i < names_.size(); ++i)
            if (statuses_[i].isNull()) settle(i, status);
    }
    // Tells every count reached since the last report, so that progress moves one name at a time.
    void report() {
        while (reported_ < settled_) {
            ++reported_;
            if (progress_) progress_(reported_);
        }
    }
    // A status that tells why the name cannot be written, or nothing when it stands for one object.
    bool settle_unusable(size_t index, const NameMatch& match) {
        if (match.unique()) return false;
        settle(index, match.not_found() ? QString("NOT FOUND") : unusable_match_status(match));
        return true;
    }
    std::vector<BulkResult> results() const {
        std::vector<BulkResult> out;
        out.reserve(names_.size());
        for (size_t i = 0; i < names_.size(); ++i) out.push_back({names_[i], statuses_[i]});
        return out;
    }

private:
    const std::vector<QString>& names_;
    std::vector<QString> statuses_;
    const BulkProgressCallback& progress_;
    size_t settled_ = 0;
    size_t reported_ = 0;
};

bool same_dn(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Whether the entry is there: nothing when the server would not say.
std::optional<bool> entry_exists(DirectoryConnection& conn, const std::string& dn) {
    if (conn.search(dn, "(objectClass=*)", {"objectClass"}, std::nullopt, true)) return !conn.entries().empty();
    if (conn.last_result().code == 32) return false;  // noSuchObject
    return std::nullopt;
}

// Writes sent whose answers were lost with the connection. Their names read
// "UNKNOWN: ..." until a new connection reads whether each was carried out:
// then they get the status of a write that succeeded, or the error of the
// write that failed. Without a new connection they stay UNKNOWN.
class UnansweredWrites {
public:
    // One request: the rows it wrote for (a membership modify carries
    // several), applied whole or not at all.
    struct Request {
        std::vector<size_t> rows;
        std::function<std::optional<bool>(DirectoryConnection&)> applied;
        QString error;  // "ERROR: {e}"
    };

    void add(BulkRows& rows, std::vector<size_t> indices, const std::exception& e,
             std::function<std::optional<bool>(DirectoryConnection&)> applied) {
        for (size_t index : indices) rows.settle(index, unknown_status(e));
        requests_.push_back({std::move(indices), std::move(applied), error_status(e)});
    }

    // One attempt at a new connection, as the bulk panels open theirs.
    void settle(const DirectorySession& session, BulkRows& rows, const QString& done_status) {
        if (requests_.empty()) return;
        try {
            const auto conn = session.connect(Security::Plain);
            for (const auto& request : requests_) {
                const std::optional<bool> applied = request.applied(*conn);
                if (!applied) continue;
                for (size_t index : request.rows) rows.restate(index, *applied ? done_status : request.error);
            }
            conn->unbind();
        } catch (const std::exception&) {
            // No connection, or it failed as well: what was not read stays UNKNOWN.
        }
        requests_.clear();
    }

private:
    std::vector<Request> requests_;
};

using Member = std::pair<size_t, std::string>;  // (index in the list, user DN)

// Member values written in batches. A refused batch is split and tried again
// down to single names, so that each name ends with the status its own
// modify would have: "already a member", "not a member", or any other refusal.
class MembershipWriter {
public:
    MembershipWriter(DirectoryConnection& conn, const std::string& group_dn, bool add, BulkRows& rows,
                     UnansweredWrites& unanswered, const std::atomic<bool>* cancelled, size_t per_modify)
        : conn_(conn),
          group_dn_(group_dn),
          add_(add),
          rows_(rows),
          unanswered_(unanswered),
          cancelled_(cancelled),
          per_modify_(per_modify) {}

    // The members of the next modify, taken from the front of `waiting` (in
    // list order): at most per_modify of them, and never a DN twice: the
    // second one waits for a later modify, where it meets what the first one
    // did, as it would alone.
    std::vector<Member> take_batch(std::deque<Member>& waiting) const {
        std::vector<Member> batch;
        while (!waiting.empty() && batch.size() < per_modify_) {
            const std::string& dn = waiting.front().second;
            if (std::any_of(batch.begin(), batch.end(), [&](const Member& m) { return same_dn(m.second, dn); })) break;
            batch.push_back(std::move(waiting.front()));
            waiting.pop_front();
        }
        return batch;
    }

    // Writes every member of `waiting`, one modify after the other.
    void write_all(std::deque<Member>& waiting) {
        while (!waiting.empty()) write_distinct(take_batch(waiting));
    }

    // The modify of `batch`, sent without waiting for its answer.
    SentRequest send(const std::vector<Member>& batch) { return conn_.send_modify(group_dn_, changes_of(batch)); }

    // What the modify of `batch` answered: the statuses of its names, a
    // refused batch split and tried again.
    void answered(const std::vector<Member>& batch, bool written) {
        if (written) {
            for (const auto& member : batch) rows_.settle(member.first, done_status());
        } else if (batch.size() == 1) {
            rows_.settle(batch.front().first, write_status(conn_.last_result(), done_status()));
        } else {
            split(batch);
            return;
        }
        rows_.report();
    }

    // The modify was carried out when every one of its members is in the
    // group (an add) or none is (a removal).
    void sent_unanswered(const std::vector<Member>& batch, const std::exception& e) {
        std::vector<size_t> indices;
        std::vector<std::string> dns;
        for (const auto& [index, dn] : batch) {
            indices.push_back(index);
            dns.push_back(dn);
        }
        unanswered_.add(
            rows_, std::move(indices), e,
            [group_dn = group_dn_, add = add_, dns](DirectoryConnection& conn) -> std::optional<bool> {
                for (const auto& dn : dns) {
                    if (!conn.search(group_dn, "(member=" + escape_filter_value(dn) + ")", {"cn"}, std::nullopt, true))
                        return std::nullopt;
                    if (conn.entries().empty() == add) return false;
                }
                return true;
            });
        rows_.report();
    }

private:
    QString done_status() const { return add_ ? "ADDED" : "REMOVED"; }

    std::vector<Modification> changes_of(const std::vector<Member>& batch) const {
        std::vector<WriteValue> values;
        values.reserve(batch.size());
        for (const auto& member : batch) values.emplace_back(member.second);
        return {{add_ ? ModOp::Add : ModOp::Delete, "member", std::move(values)}};
    }

    void write_distinct(const std::vector<Member>& batch) {
        if (batch.empty()) return;
        if (cancelled_ && *cancelled_) {
            for (const auto& member : batch) rows_.settle(member.first, "CANCELLED");
            return;
        }
        try {
            answered(batch, conn_.modify(group_dn_, changes_of(batch)));
        } catch (const NoAnswerError& e) {
            // Sent, and the connection is gone: parts of it could not be sent again.
            sent_unanswered(batch, e);
        } catch (const std::exception& e) {
            if (batch.size() > 1) {
                split(batch);
                return;
            }
            rows_.settle(batch.front().first, error_status(e));
            rows_.report();
        }
    }

    void split(const std::vector<Member>& batch) {
        const size_t part = (batch.size() + PARTS_OF_REFUSED_BATCH - 1) / PARTS_OF_REFUSED_BATCH;
        for (size_t begin = 0; begin < batch.size(); begin += part)
            write_distinct({batch.begin() + begin, batch.begin() + std::min(batch.size(), begin + part)});
    }

    DirectoryConnection& conn_;
    const std::string& group_dn_;
    bool add_;
    BulkRows& rows_;
    UnansweredWrites& unanswered_;
    const std::atomic<bool>* cancelled_;
    size_t per_modify_;
};

// Whether a move or delete whose answer was lost was carried out: a deleted
// entry is gone; a moved one is at its new DN and no longer at the old.
std::optional<bool> carried_out(DirectoryConnection& conn, const WriteRequest& request) {
    const std::optional<bool> at_old = entry_exists(conn, request.dn);
    if (!at_old) return std::nullopt;
    if (request.kind == WriteRequest::Kind::Delete) return !*at_old;
    const std::string new_dn = request.new_rdn + "," + request.new_superior;
    if (*at_old) return same_dn(new_dn, request.dn) ? std::nullopt : std::optional<bool>(false);
    const std::optional<bool> at_new = entry_exists(conn, new_dn);
    // Gone from both: something else happened to it.
    if (!at_new || !*at_new) return std::nullopt;
    return true;
}

bool same_target(const WriteRequest& a, const WriteRequest& b) {
    return a.kind == WriteRequest::Kind::Rename && b.kind == WriteRequest::Kind::Rename &&
           same_dn(a.new_rdn + "," + a.new_superior, b.new_rdn + "," + b.new_superior);
}

// Moves or deletes: the names of each batch found with one search, and their
// writes sent down one connection without waiting for each answer.
std::vector<BulkResult> run_computer_writes(const DirectorySession& session, DirectoryConnection& conn,
                                            const std::vector<QString>& names,
                                            const std::function<WriteRequest(const std::string& dn)>& request_for,
                                            const QString& done_status, const BulkProgressCallback& progress,
                                            const std::atomic<bool>* cancelled, const BatchSizes& sizes,
                                            const PlaceCheck& check_place) {
    BulkRows rows(names, progress);
    UnansweredWrites unanswered_writes;
    auto is_cancelled = [&] { return cancelled && cancelled->load(); };
    // DNs written so far: a later name that matched one of them before it
    // moved or went away is looked up again, after that write, as it would
    // be when the names are handled one by one.
    std::set<std::string> written;
    std::vector<std::pair<size_t, WriteRequest>> pending;
    auto send_pending = [&] {
        std::vector<WriteRequest> writes;
        for (const auto& p : pending) writes.push_back(p.second);
        size_t answered = 0;
        // Writes not answered: never sent once cancelled, or lost with the connection.
        QString unanswered = "CANCELLED";
        try {
            conn.write_pipelined(
                writes,
                [&](size_t i, const LdapResult& result) {
                    rows.settle(pending[i].first, write_status(result, done_status));
                    answered = i + 1;
                    rows.report();
                    return !is_cancelled();
                },
                sizes.writes_in_flight);
        } catch (const NoAnswerError& e) {
            for (size_t i : e.unanswered())
                unanswered_writes.add(
                    rows, {pending[i].first}, e,
                    [request = pending[i].second](DirectoryConnection& c) { return carried_out(c, request); });
            unanswered = error_status(e);
        } catch (const std::exception& e) {
            unanswered = error_status(e);
        }
        for (size_t i = answered; i < pending.size(); ++i)
            if (!rows.settled(pending[i].first)) rows.settle(pending[i].first, unanswered);
        pending.clear();
    };
    auto touches_written = [&](const NameMatch& match) {
        return std::any_of(match.dns.begin(), match.dns.end(), [&](const auto& dn) { return written.count(dn) > 0; });
    };

    const size_t per_search = std::max<size_t>(sizes.names_per_search, 1);
    for (size_t start = 0; start < names.size(); start += per_search) {
        if (is_cancelled()) break;
        const size_t end = std::min(names.size(), start + per_search);
        try {
            auto matches =
                find_dns_in_bulk(conn, NameKind::Computer, session.base_dn(), std_names(names, start, end), per_search);
            for (size_t i = start; i < end; ++i) {
                NameMatch match = std::move(matches[i - start]);
                if (touches_written(match)) {
                    send_pending();
                    if (is_cancelled()) break;
                    match = session.computer_dn(conn, names[i].toStdString());
                }
                if (rows.settle_unusable(i, match)) continue;
                const std::string dn = *match.unique();
                // Checked here, after any second lookup, so the DN checked is the DN written.
                if (check_place) {
                    if (auto refusal = check_place(dn)) {
                        rows.settle(i, "FAILED: " + *refusal);
                        continue;
                    }
                }
                WriteRequest request = request_for(dn);
                // Two moves to one new DN: the server may answer them in
                // either order, and the first to arrive gets the name. The
                // later one waits for the earlier's answer, so that the first
                // in the list gets it, as one at a time.
                if (std::any_of(pending.begin(), pending.end(),
                                [&](const auto& p) { return same_target(p.second, request); })) {
                    send_pending();
                    if (is_cancelled()) break;
                }
                written.insert(dn);
                pending.push_back({i, std::move(request)});
            }
            send_pending();
        } catch (const std::exception& e) {
            // The connection is no longer usable: every name not yet settled carries the error.
            rows.settle_rest(start, error_status(e));
            unanswered_writes.settle(session, rows, done_status);
            return rows.results();
        }
        rows.report();
    }
    rows.settle_rest(0, "CANCELLED");
    unanswered_writes.settle(session, rows, done_status);
    return rows.results();
}

}  // namespace

std::vector<BulkResult> bulk_change_group_membership(const DirectorySession& session, DirectoryConnection& conn,
                                                     const std::vector<QString>& usernames, const std::string& group_dn,
                                                     bool add, const BulkProgressCallback& progress,
                                                     const std::atomic<bool>* cancelled, const BatchSizes& sizes) {
    BulkRows rows(usernames, progress);
    UnansweredWrites unanswered;
    const QString done_status = add ? "ADDED" : "REMOVED";
    const size_t per_search = std::max<size_t>(sizes.names_per_search, 1);
    const size_t in_flight = std::max<size_t>(sizes.writes_in_flight, 1);
    const size_t per_modify = std::max<size_t>(sizes.members_per_modify, 1);
    MembershipWriter writer(conn, group_dn, add, rows, unanswered, cancelled, per_modify);
    auto is_cancelled = [&] { return cancelled && cancelled->load(); };

    // The searches go out one after the other, and a modify goes out when it
    // can carry members_per_modify members or no search is left: a domain
    // controller's time for a member modify grows with the group, so a few
    // large modifies are what makes a run fast. The next search goes out
    // while a modify is on its way. One search and one modify at a time keep
    // the list order. Once cancelled, the members found before are still
    // written, as the batches before a Cancel always were; the batch in hand
    // is finished and its names, like every later one, are CANCELLED. With
    // one request in flight, each request waits for the answer to the one
    // before.
    struct Lookup {
        size_t start;
        std::unique_ptr<BatchLookup> batch;
        size_t order;  // when it was sent, among all requests
    };
    struct Write {
        std::vector<Member> batch;
        SentRequest request;
        size_t order;
    };
    std::optional<Lookup> lookup;
    std::optional<Write> write;
    std::deque<Member> found;          // members found and not yet written, in list order
    std::deque<Member> before_cancel;  // those of them found before a Cancel
    bool stopping = false;
    size_t next = 0, sent = 0;
    try {
        while (true) {
            if (!stopping && is_cancelled()) {
                stopping = true;
                before_cancel.swap(found);
            }
            std::deque<Member>& to_write = stopping ? before_cancel : found;
            const bool searches_left = !stopping && next < usernames.size();
            if (!write && !to_write.empty() && (to_write.size() >= per_modify || !searches_left)) {
                std::vector<Member> batch = writer.take_batch(to_write);
                try {
                    const SentRequest request = writer.send(batch);
                    write = Write{std::move(batch), request, sent++};
                } catch (const std::exception&) {
                    // Not sent: written again one modify at a time, as refusals are.
                    std::deque<Member> again(batch.begin(), batch.end());
                    writer.write_all(again);
                }
                continue;
            }
            if (searches_left && !lookup && (write ? 2u : 1u) <= in_flight) {
                const size_t end = std::min(usernames.size(), next + per_search);
                lookup = Lookup{next,
                                std::make_unique<BatchLookup>(conn, NameKind::User, session.base_dn(),
                                                              std_names(usernames, next, end)),
                                sent++};
                lookup->batch->send();
                next = end;
            }
            // The older request's answer first, as the server answers.
            if (write && (!lookup || write->order < lookup->order)) {
                const bool written = conn.answer(write->request);
                const std::vector<Member> batch = std::move(write->batch);
                write.reset();
                writer.answered(batch, written);
                continue;
            }
            if (!lookup) break;
            const size_t start = lookup->start;
            const std::vector<NameMatch> matches = lookup->batch->finish();
            lookup.reset();
            for (size_t i = 0; i < matches.size(); ++i)
                if (!rows.settle_unusable(start + i, matches[i])) found.push_back({start + i, *matches[i].unique()});
            rows.report();
        }
    } catch (const std::exception& e) {
        // The connection is no longer usable: the modify on its way may have
        // been carried out, and every name not yet settled carries the error.
        if (write) writer.sent_unanswered(write->batch, e);
        rows.settle_rest(0, error_status(e));
        unanswered.settle(session, rows, done_status);
        return rows.results();
    }
    rows.settle_rest(0, "CANCELLED");
    unanswered.settle(session, rows, done_status);
    return rows.results();
}

std::vector<BulkResult> bulk_move_computers(const DirectorySession& session, DirectoryConnection& conn,
                                            const std::vector<QString>& computernames, const QString& dest_ou,
                                            const BulkProgressCallback& progress, const std::atomic<bool>* cancelled,
                                            const BatchSizes& sizes, const PlaceCheck& check_place) {
    const std::string superior = dest_ou.toStdString();
    return run_computer_writes(
        session, conn, computernames,
        [&](const std::string& dn) {
            return WriteRequest{WriteRequest::Kind::Rename, dn, first_rdn(dn), superior};
        },
        "MOVED", progress, cancelled, sizes, check_place);
}

std::vector<BulkResult> bulk_delete_computers(const DirectorySession& session, DirectoryConnection& conn,
                                              const std::vector<QString>& computernames,
                                              const BulkProgressCallback& progress, const std::atomic<bool>* cancelled,
                                              const BatchSizes& sizes) {
    return run_computer_writes(session, conn, computernames,
                               [](const std::string& dn) {
                                   return WriteRequest{WriteRequest::Kind::Delete, dn, {}, {}};
                               },
                               "DELETED", progress, cancelled, sizes, {});
}

bool succeeded(const BulkResult& result) {
    for (const char* word : {"MOVED", "DELETED", "ADDED", "REMOVED"})
        if (result.status.startsWith(QLatin1String(word), Qt::CaseSensitive)) return true;
    return false;
}

int succeeded_count(const std::vector<BulkResult>& results) {
    return static_cast<int>(std::count_if(results.begin(), results.end(), succeeded));
}

}  // namespace tavimor
