/*
 * Turns a refusal text into an error box and an answer of true, on which the caller stops; no text
 * means the place is allowed.
 */
#include "run/ou_guard.h"

#include "run/operation_run.h"
#include "storage/dn_match.h"
#include "widgets/dialogs.h"

namespace tavimor {

bool destination_refused(const OperationContext& context, const OuPolicy& policy, OuRule rule, const QString& dest_ou) {
    // Checked first because the policy is given the destination unescaped as its text to show.
    if (auto invalid = control_character_refusal(dest_ou)) {
        context.dialogs.show_error(context.window, INVALID_DN_TITLE, *invalid);
        return true;
    }
    if (auto refusal = policy.refusal(rule, dest_ou, dest_ou)) {
        context.dialogs.show_error(context.window, "Not Allowed", *refusal);
        return true;
    }
    return false;
}

bool current_place_refused(OperationRun& run, const OperationContext& context, const OuPolicy& policy, OuRule rule,
                           const std::string& dn) {
    const QString current = QString::fromStdString(dn);
    // Shown escaped: a name read from the directory may hold anything.
    auto refusal = policy.refusal(rule, current, with_controls_escaped(current));
    if (!refusal) return false;
    // After a true answer the run has no connection left, so conn() must not be used.
    run.close();
    context.dialogs.show_error(context.window, "Not Allowed", *refusal);
    return true;
}

}  // namespace tavimor
