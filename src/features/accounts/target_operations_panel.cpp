/*
 * Lays out a user entry, a group entry and a button for each account operation, and carries out
 * the operation clicked. The operations that write from here share one path: read the entries,
 * open an OperationRun, turn the names into DNs, pass the write to run.perform and its outcome to
 * run.report with the action name and target. Password reset and lockout status only check the
 * name and hand over to a dialog. No DN or connection is kept between clicks, so each one starts
 * again from the text in the entries.
 */
#include "features/accounts/target_operations_panel.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>

#include "directory/account_operations.h"
#include "features/accounts/lockout_status_dialog.h"
#include "features/accounts/reset_password_dialog.h"
#include "run/operation_run.h"
#include "storage/ou_policy.h"
#include "ui/pickers/pickers.h"
#include "widgets/dialogs.h"
#include "widgets/form_parts.h"

namespace tavimor {

// The policy is held by reference and the pickers are captured by reference in the Browse
// handlers, so both must outlive the panel. The context is stored as the panel's own copy.
TargetOperationsPanel::TargetOperationsPanel(QWidget* parent, const OperationContext& context, const OuPolicy& policy,
                                             Pickers& pickers)
    : QGroupBox(parent), context_(context), policy_(policy) {
    form::set_up_panel(this, " Target Operations ");
    QGridLayout* grid = form::panel_grid(this);

    txt_user_ = form::add_labelled_entry(grid, this, 0, "Target Username:", "txt_user", 30);
    auto* browse_user = form::make_button(this, "Browse...", "btn_browse_user", 9);
    style::make_light(browse_user);
    grid->addLayout(form::padded(browse_user, 6, 2, 0, 2), 0, 2, Qt::AlignLeft);

    txt_group_ = form::add_labelled_entry(grid, this, 1, "Target Group Name:", "txt_group", 30);
    auto* browse_group = form::make_button(this, "Browse...", "btn_browse_group", 9);
    style::make_light(browse_group);
    grid->addLayout(form::padded(browse_group, 6, 2, 0, 2), 1, 2, Qt::AlignLeft);

    // The capture refers to the Pickers object itself, not to the constructor's parameter, so it
    // stays valid after the constructor returns.
    connect(browse_user, &QPushButton::clicked, this, [this, &pickers] { pickers.browse_users(txt_user_); });
    connect(browse_group, &QPushButton::clicked, this, [this, &pickers] { pickers.browse_groups(txt_group_); });

    // run is a std::function, so a lambda can fix the bool argument right in the table and no
    // wrapper methods are needed.
    struct ButtonSpec {
        const char* text;
        const char* name;
        int row, column, pady;
        std::function<void()> run;
    };
    const ButtonSpec buttons[] = {
        {"Add to Group", "btn_add_to_group", 2, 0, 8, [this] { change_group_membership(true); }},
        {"Remove from Group", "btn_remove_from_group", 2, 1, 8, [this] { change_group_membership(false); }},
        {"Unlock Account", "btn_unlock_account", 3, 0, 4, [this] { unlock_account(); }},
        {"Reset Password...", "btn_reset_password", 3, 1, 4, [this] { reset_password(); }},
        {"Enable Account", "btn_enable_account", 4, 0, 4, [this] { set_account_disabled(false); }},
        {"Disable Account", "btn_disable_account", 4, 1, 4, [this] { set_account_disabled(true); }},
        {"Lockout Status...", "btn_lockout_status", 5, 0, 4, [this] { lockout_status(); }},
    };
    for (const auto& b : buttons) {
        auto* button = form::make_button(this, b.text, b.name, 18);
        // The connection stores a copy of run, which therefore outlives the table, and it ends
        // with the panel because the panel is its receiver.
        connect(button, &QPushButton::clicked, this, b.run);
        grid->addLayout(form::padded(button, 0, b.pady, 0, b.pady), b.row, b.column, Qt::AlignLeft);
    }
    grid->setColumnStretch(3, 1);
}

QString TargetOperationsPanel::username() const { return txt_user_->text().trimmed(); }

// Needs both names and writes only when each one leads to exactly one object.
void TargetOperationsPanel::change_group_membership(bool add) {
    const QString username = txt_user_->text().trimmed();
    const QString groupname = txt_group_->text().trimmed();
    if (username.isEmpty() || groupname.isEmpty()) {
        context_.dialogs.show_warning(context_.window, "Warning", "Enter both Username and Group Name.");
        return;
    }
    OperationRun run(context_, Security::Plain);
    if (!run.ok()) return;

    // Both lookups run before either answer is looked at.
    const auto matches =
        run.look_up({{&DirectorySession::user_dn, username}, {&DirectorySession::group_dn, groupname}});
    if (!matches) return;
    // The answers stand in the order of the request, user first and group second. Both references
    // point into matches, which has to stay alive while they are used.
    const NameMatch &user = (*matches)[0], &group = (*matches)[1];
    // A refused search or a name of several objects: nothing is written.
    for (const auto& [name, match] : {std::pair{username, &user}, std::pair{groupname, &group}}) {
        // Checked before unique(), whose empty result is reported below as "not found", so that a
        // refused search or an ambiguous name gets its own text. The user comes first: if both
        // names are unusable, only the user's message is shown.
        if (match->refused() || match->ambiguous()) {
            run.close();
            context_.dialogs.show_error(context_.window, "Error", unusable_match_text(name, *match));
            return;
        }
    }
    const auto user_dn = user.unique(), group_dn = group.unique();
    if (!user_dn || !group_dn) {
        context_.dialogs.show_error(context_.window, "Error",
                                    add ? "User or Group not found in Active Directory." : "User or Group not found.");
        return;
    }
    // The tavimor:: prefix is needed: inside this method the plain name would find the member
    // function of the same name instead of the directory operation.
    run.report(run.perform([&](DirectoryConnection& c) {
        return tavimor::change_group_membership(c, *user_dn, *group_dn, add, username, groupname);
    }),
               add ? "Add to Group" : "Remove from Group", username + " -> " + groupname);
}

void TargetOperationsPanel::unlock_account() {
    const QString username = txt_user_->text().trimmed();
    if (username.isEmpty()) {
        context_.dialogs.show_warning(context_.window, "Warning", "Enter a Target Username.");
        return;
    }
    OperationRun run(context_, Security::Plain);
    if (!run.ok()) return;
    // An empty result ends the operation without another message here; the text for an unknown
    // name was handed to resolve.
    const auto user_dn = run.resolve(&DirectorySession::user_dn, username, "User not found.");
    if (!user_dn) return;
    run.report(run.perform([&](DirectoryConnection& c) {
        return tavimor::unlock_account(c, *user_dn, username, UnlockSource::TargetOperations);
    }),
               "Unlock Account", username);
}

void TargetOperationsPanel::set_account_disabled(bool disable) {
    // An empty or unknown name ends the operation without a word.
    const QString username = txt_user_->text().trimmed();
    if (username.isEmpty()) return;
    OperationRun run(context_, Security::Plain);
    if (!run.ok()) return;
    // The empty text takes the place of "User not found.", in keeping with the silent ending
    // described above.
    const auto user_dn = run.resolve(&DirectorySession::user_dn, username, {});
    if (!user_dn) return;
    // The policy is asked about the DN found, as the typed name does not show the OU. It returns a
    // text when the account is off limits and nothing when the operation may go on, and it is
    // asked before perform, so a refusal leaves the account unchanged.
    if (auto refusal = policy_.refusal(OuRule::EnableDisableUser, QString::fromStdString(*user_dn), username)) {
        run.close();
        context_.dialogs.show_error(context_.window, "Not Allowed", *refusal);
        return;
    }
    run.report(run.perform([&](DirectoryConnection& c) {
        return tavimor::set_account_disabled(c, *user_dn, disable, username);
    }),
               disable ? "Disable Account" : "Enable Account", username);
}

void TargetOperationsPanel::lockout_status() {
    const QString username = txt_user_->text().trimmed();
    if (username.isEmpty()) {
        context_.dialogs.show_warning(context_.window, "Warning", "Enter a Target Username.");
        return;
    }
    LockoutStatusDialog::start(context_, username);
}

// Checks only that a name was entered; start() finds the account and applies the OU restriction.
// Its result is not kept, because it may be null and the dialog deletes itself when closed.
void TargetOperationsPanel::reset_password() {
    const QString username = txt_user_->text().trimmed();
    if (username.isEmpty()) {
        context_.dialogs.show_warning(context_.window, "Warning", "Enter a Target Username.");
        return;
    }
    ResetPasswordDialog::start(context_, policy_, username);
}

}  // namespace tavimor
