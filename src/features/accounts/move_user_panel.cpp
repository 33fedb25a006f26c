/*
 * Builds a form for a destination OU and, on a click, moves the account named by a callback into
 * it. The move is a chain in which each step can stop the rest: both values filled in, destination
 * allowed, run ready, account found, current place allowed, move confirmed. The DN found midway is
 * the one checked, shown, moved and reported, so the later steps depend on that look-up.
 */
#include "features/accounts/move_user_panel.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>

#include "directory/account_operations.h"
#include "run/operation_run.h"
#include "run/ou_guard.h"
#include "storage/ou_policy.h"
#include "ui/pickers/pickers.h"
#include "widgets/dialogs.h"
#include "widgets/form_parts.h"

namespace tavimor {

// policy is kept as a reference and pickers is captured by reference in the two button handlers,
// so both have to outlive the panel; the context is a member of its own.
MoveUserPanel::MoveUserPanel(QWidget* parent, const OperationContext& context, const OuPolicy& policy, Pickers& pickers,
                             std::function<QString()> username)
    : QGroupBox(parent), context_(context), policy_(policy), username_(std::move(username)) {
    form::set_up_panel(this, " Move User ");
    QGridLayout* grid = form::panel_grid(this);

    txt_user_dest_ou_ = form::add_labelled_entry(grid, this, 0, "Destination OU (full DN):", "txt_user_dest_ou", 30);
    auto* browse = form::make_button(this, "Browse...", "btn_browse_user_dest_ou", 9);
    style::make_light(browse);
    grid->addLayout(form::padded(browse, 6, 2, 0, 2), 0, 2, Qt::AlignLeft);
    auto* favorite = form::make_button(this, QString::fromUtf8("\u2605"), "btn_fav_user_dest_ou", 2);
    grid->addLayout(form::padded(favorite, 3, 2, 0, 2), 0, 3, Qt::AlignLeft);
    connect(browse, &QPushButton::clicked, this,
            [this, &pickers] { pickers.browse_destination_ou(txt_user_dest_ou_, true); });
    connect(favorite, &QPushButton::clicked, this, [this, &pickers] { pickers.pick_favorite(txt_user_dest_ou_); });

    auto* move = form::make_button(this, "Move User to OU", "btn_move_user", 22);
    connect(move, &QPushButton::clicked, this, &MoveUserPanel::move_user);
    grid->addLayout(form::padded(move, 0, 6, 0, 0), 1, 0, 1, 2, Qt::AlignLeft);
    grid->setColumnStretch(4, 1);
}

void MoveUserPanel::move_user() {
    // Asked at each click, so the account is the one named at that moment, not when the panel was
    // built.
    const QString username = username_();
    const QString dest_ou = txt_user_dest_ou_->text().trimmed();
    if (username.isEmpty() || dest_ou.isEmpty()) {
        context_.dialogs.show_warning(context_.window, "Warning", "Enter both Target Username and Destination OU.");
        return;
    }
    // The destination is checked before anything is asked of the directory.
    if (destination_refused(context_, policy_, OuRule::MoveUser, dest_ou)) return;
    OperationRun run(context_, Security::Plain);
    if (!run.ok()) return;
    const auto found = run.resolve(&DirectorySession::user_dn, username, "User not found in Active Directory.");
    if (!found) return;
    // An account outside the allowed OUs is not pulled into them; the move
    // goes to the very DN checked here.
    if (current_place_refused(run, context_, policy_, OuRule::MoveUser, *found)) return;
    const QString user_dn = QString::fromStdString(*found);
    if (!run.confirm("Confirm Move", "Move user:\n" + user_dn + "\n\nto:\n" + dest_ou + "\n\nContinue?")) return;
    // The qualified name is needed: inside this class a plain move_user would find the member,
    // which takes no arguments.
    run.report(run.perform([&](DirectoryConnection& c) { return tavimor::move_user(c, *found, dest_ou, username); }),
               "Move User", user_dn + " -> " + dest_ou);
}

}  // namespace tavimor
