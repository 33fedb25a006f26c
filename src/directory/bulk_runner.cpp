#include "directory/bulk_runner.h"

#include "directory/dn.h"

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

std::vector<BulkResult> bulk_change_group_membership(const DirectorySession& session, DirectoryConnection& conn,
                                                     const std::vector<QString>& usernames,
                                                     const std::string& group_dn, bool add,
                                                     const BulkProgressCallback& progress,
                                                     const std::atomic<bool>* cancelled) {
    const BulkStep step{
        [&](const std::string& name) { return session.user_dn(conn, name); },
        [&](const std::string& dn) {
            return conn.modify(group_dn, {{add ? ModOp::Add : ModOp::Delete, "member", {dn}}});
        },
        add ? "ADDED" : "REMOVED"};
    return run_bulk(conn, usernames, step, progress, cancelled);
}

std::vector<BulkResult> bulk_move_computers(const DirectorySession& session, DirectoryConnection& conn,
                                            const std::vector<QString>& computernames, const QString& dest_ou,
                                            const BulkProgressCallback& progress, const std::atomic<bool>* cancelled) {
    const std::string superior = dest_ou.toStdString();
    const BulkStep step{[&](const std::string& name) { return session.computer_dn(conn, name); },
                        [&](const std::string& dn) { return conn.modify_dn(dn, first_rdn(dn), superior); }, "MOVED"};
    return run_bulk(conn, computernames, step, progress, cancelled);
}

std::vector<BulkResult> bulk_delete_computers(const DirectorySession& session, DirectoryConnection& conn,
                                              const std::vector<QString>& computernames,
                                              const BulkProgressCallback& progress,
                                                     const std::atomic<bool>* cancelled) {
    const BulkStep step{[&](const std::string& name) { return session.computer_dn(conn, name); },
                        [&](const std::string& dn) { return conn.delete_entry(dn); }, "DELETED"};
    return run_bulk(conn, computernames, step, progress, cancelled);
}

int succeeded_count(const std::vector<BulkResult>& results) {
    int ok = 0;
    for (const auto& r : results)
        for (const char* word : {"MOVED", "DELETED", "ADDED", "REMOVED"})
            if (r.status.startsWith(QLatin1String(word), Qt::CaseSensitive)) {
                ++ok;
                break;
            }
    return ok;
}

}  // namespace tavimor
