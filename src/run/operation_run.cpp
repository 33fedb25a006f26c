#include "run/operation_run.h"

#include "storage/operation_log.h"
#include "run/background.h"
#include "run/connector.h"
#include "widgets/dialogs.h"

namespace tavimor {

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

Outcome OperationRun::perform(const std::function<Outcome(DirectoryConnection&)>& work) {
    return in_background([&] { return work(*conn_); });
}

void OperationRun::report(const Outcome& outcome, const QString& action, const QString& target) {
    if (outcome.succeeded) context_.dialogs.show_info(context_.window, "Success", outcome.message);
    else context_.dialogs.show_error(context_.window, "Error", outcome.message);
    context_.log.action(action, target, outcome.log_result);
}

bool OperationRun::confirm(const QString& title, const QString& text) {
    if (context_.dialogs.ask_yes_no(context_.window, title, text)) return true;
    close();
    return false;
}

void OperationRun::close() {
    if (!conn_) return;
    conn_->unbind();
    conn_.reset();
}

}  // namespace tavimor
