#pragma once
// One single-object operation of a panel: its own connection, the DN it acts
// on, its box and its action-log row. The connection is closed when the run
// ends (or earlier, by close()).
#include <QString>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "directory/bulk_runner.h"
#include "directory/outcome.h"
#include "directory/session.h"
#include "run/background.h"
#include "run/operation_context.h"

namespace tavimor {

// An outcome's "Success" or "Error" box, then its action-log row.
void report_outcome(const OperationContext& context, const Outcome& outcome, const QString& action,
                    const QString& target);

class OperationRun {
public:
    // Opens the connection; when that fails its box has been shown and ok() is false.
    OperationRun(const OperationContext& context, Security security);
    ~OperationRun() { close(); }
    OperationRun(const OperationRun&) = delete;
    OperationRun& operator=(const OperationRun&) = delete;

    bool ok() const { return conn_ != nullptr; }
    DirectoryConnection& conn() { return *conn_; }
    const DirectorySession& session() const { return session_; }

    using Finder = NameMatch (DirectorySession::*)(DirectoryConnection&, const std::string&) const;
    // The one DN that `find` gives for `name`. When the lookup raises, an
    // "Error" box with its text; when the server refuses the search or the
    // name matches several objects, an "Error" box saying so; when nothing is
    // found, an "Error" box with `not_found_text` (no box when that is empty).
    // Each way the connection is closed and nothing is returned; no log row is due.
    std::optional<std::string> resolve(Finder find, const QString& name, const QString& not_found_text);
    // Every name's match, looked up in one go before any answer is looked at.
    // When a lookup raises: its "Error" box, the connection closed, nothing.
    std::optional<std::vector<NameMatch>> look_up(std::initializer_list<std::pair<Finder, QString>> names);

    // Runs `work` on the connection in the background and gives what it
    // returns; what it throws comes through.
    template <class Work>
    auto read(Work&& work) {
        return in_background([&] { return work(*conn_); });
    }

    // Runs `work` on the connection in the background (the window keeps
    // painting) and gives its outcome.
    Outcome perform(const std::function<Outcome(DirectoryConnection&)>& work);
    using BulkWork = std::function<std::vector<BulkResult>(
        DirectoryConnection& conn, const BulkProgressCallback& progress, const std::atomic<bool>& cancelled)>;
    // A bulk run over `total` names on the connection, with the progress
    // dialog titled `title` when the list is long; the dialog closes, then the
    // connection, before the results come back.
    std::vector<BulkResult> run_bulk(const QString& title, int total, const BulkWork& work);
    // The outcome's "Success" or "Error" box, then its action-log row.
    void report(const Outcome& outcome, const QString& action, const QString& target);
    // Asks a yes/no question; the connection is closed on No.
    bool confirm(const QString& title, const QString& text);
    void close();

private:
    const OperationContext& context_;
    DirectorySession session_;
    std::unique_ptr<DirectoryConnection> conn_;
};

}  // namespace tavimor
