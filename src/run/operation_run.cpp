/*
 * Carries one operation over a single connection: the constructor opens it, and the lookups and
 * the work borrow it on a background thread while the caller waits. A lookup that gives nothing
 * back, a declined question and a finished bulk run drop it through close(), so ok() turns false
 * and nothing that dereferences the connection may be called afterwards. perform() leaves it open
 * for the caller or the destructor to close.
 */
#include "run/operation_run.h"

#include "run/background.h"
#include "run/bulk_progress.h"
#include "run/connector.h"
#include "storage/operation_log.h"
#include "widgets/dialogs.h"

namespace tavimor {

// The context is kept by reference, so it must outlive the run.
OperationRun::OperationRun(const OperationContext& context, Security security)
    : context_(context), session_(context.connector.session()) {
    conn_ = context_.connector.open(session_, security);
}

std::optional<std::string> OperationRun::resolve(Finder find, const QString& name, const QString& not_found_text) {
    NameMatch match;
    try {
        match = in_background([&] { return (session_.*find)(*conn_, name.toStdString()); });
    } catch (const std::exception& e) {
        context_.dialogs.show_error(context_.window, "Error", QString::fromStdString(e.what()));
        close();
        return std::nullopt;
    }
    const auto dn = match.unique();
    if (!dn) {
        if (!match.not_found()) context_.dialogs.show_error(context_.window, "Error", unusable_match_text(name, match));
        else if (!not_found_text.isEmpty()) context_.dialogs.show_error(context_.window, "Error", not_found_text);
        close();
    }
    return dn;
}

std::optional<std::vector<NameMatch>> OperationRun::look_up(std::initializer_list<std::pair<Finder, QString>> names) {
    std::vector<NameMatch> matches;
    try {
        in_background([&] {
            // Matches keep the order of the arguments; a throw on the second name discards the
            // first match too.
            for (const auto& [find, name] : names) matches.push_back((session_.*find)(*conn_, name.toStdString()));
        });
    } catch (const std::exception& e) {
        close();
        context_.dialogs.show_error(context_.window, "Error", QString::fromStdString(e.what()));
        return std::nullopt;
    }
    return matches;
}

std::vector<BulkResult> OperationRun::run_bulk(const QString& title, int total, const BulkWork& work) {
    std::vector<BulkResult> results;
    {
        // The block destroys the dialog before the connection closes. If the work throws, close()
        // below is skipped and the connection stays until the caller or the destructor closes it.
        BulkProgress progress(context_.window, title, total);
        results = progress.run([&](const BulkProgressCallback& report, const std::atomic<bool>& cancelled) {
            return work(*conn_, report, cancelled);
        });
    }
    close();
    return results;
}

Outcome OperationRun::perform(const std::function<Outcome(DirectoryConnection&)>& work) {
    return in_background([&] { return work(*conn_); });
}

void report_outcome(const OperationContext& context, const Outcome& outcome, const QString& action,
                    const QString& target) {
    if (outcome.succeeded) context.dialogs.show_info(context.window, "Success", outcome.message);
    else context.dialogs.show_error(context.window, "Error", outcome.message);
    // Failures are logged as well as successes.
    context.log.action(action, target, outcome.log_result);
}

void OperationRun::report(const Outcome& outcome, const QString& action, const QString& target) {
    report_outcome(context_, outcome, action, target);
}

bool OperationRun::confirm(const QString& title, const QString& text) {
    if (context_.dialogs.ask_yes_no(context_.window, title, text)) return true;
    close();
    return false;
}

void OperationRun::close() {
    // Lets the destructor call this again after an early close.
    if (!conn_) return;
    conn_->unbind();
    conn_.reset();
}

}  // namespace tavimor
