/*
 * Builds a form for a new account and, on a click, turns its fields into one NewUser value that is
 * checked, confirmed and then written in a single run. The order matters: the OU rule and the
 * control character test come before the question, and the run that writes starts only after a
 * yes, so a refused or declined request writes nothing. The outcome of the run then decides
 * whether the fields are emptied.
 */
#include "features/accounts/new_user_panel.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "directory/account_operations.h"
#include "run/connector.h"
#include "run/operation_run.h"
#include "run/ou_guard.h"
#include "storage/dn_match.h"
#include "storage/ou_policy.h"
#include "ui/pickers/pickers.h"
#include "widgets/dialogs.h"
#include "widgets/form_parts.h"

namespace tavimor {

// policy is stored as a reference and pickers is captured by reference in both button handlers, so
// each has to outlive the panel.
NewUserPanel::NewUserPanel(QWidget* parent, const OperationContext& context, const OuPolicy& policy, Pickers& pickers)
    : QGroupBox(parent), context_(context), policy_(policy) {
    form::set_up_panel(this, " New User ");
    QGridLayout* grid = form::panel_grid(this);
    QWidget* panel = this;

    txt_newuser_first_ = form::add_labelled_entry(grid, panel, 0, "First Name:", "txt_newuser_first", 22);
    txt_newuser_last_ = form::add_labelled_entry(grid, panel, 0, "Last Name:", "txt_newuser_last", 22, 2, 14);
    txt_newuser_sam_ = form::add_labelled_entry(grid, panel, 1, "Username (sAMAccountName):", "txt_newuser_sam", 22);
    txt_newuser_pw_ = form::add_labelled_entry(grid, panel, 1, "Initial Password:", "txt_newuser_pw", 22, 2, 14);
    style::mask_password(txt_newuser_pw_);
    txt_newuser_ou_ = form::add_labelled_entry(grid, panel, 2, "Destination OU (full DN):", "txt_newuser_ou", 22);
    // Row 2 has no second label and entry pair, so its columns 2 and 3 are free for the two
    // buttons.
    auto* browse = form::make_button(panel, "Browse...", "btn_browse_newuser_ou", 9);
    style::make_light(browse);
    grid->addLayout(form::padded(browse, 6, 2, 0, 2), 2, 2, Qt::AlignLeft);
    auto* favorite = form::make_button(panel, QString::fromUtf8("\u2605"), "btn_fav_newuser_ou", 2);
    grid->addLayout(form::padded(favorite, 3, 2, 0, 2), 2, 3, Qt::AlignLeft);
    connect(browse, &QPushButton::clicked, this,
            [this, &pickers] { pickers.browse_destination_ou(txt_newuser_ou_, true); });
    connect(favorite, &QPushButton::clicked, this, [this, &pickers] { pickers.pick_favorite(txt_newuser_ou_); });

    var_newuser_must_change_ = new QCheckBox("User must change password at next logon", panel);
    var_newuser_must_change_->setObjectName("var_newuser_must_change");
    var_newuser_must_change_->setChecked(true);
    grid->addLayout(form::padded(var_newuser_must_change_, 0, 4, 0, 2), 3, 0, 1, 3, Qt::AlignLeft);

    auto* create = form::make_button(panel, "Create User", "btn_create_user", 16);
    connect(create, &QPushButton::clicked, this, &NewUserPanel::create_user);
    grid->addLayout(form::padded(create, 0, 8, 0, 2), 4, 0, 1, 2, Qt::AlignLeft);

    auto* hint = new QLabel(
        "Creating a password requires an encrypted (LDAPS) connection to the DC, same as Retrieve LAPS Password.",
        panel);
    hint->setObjectName("lbl_newuser_hint");
    hint->setFont(style::ui_font(8));
    hint->setStyleSheet("color: " + style::HINT_GRAY + ";");
    hint->setWordWrap(true);
    hint->setFixedWidth(560);  // the wrap length
    hint->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid->addLayout(form::padded(hint, 0, 6, 0, 2), 5, 0, 1, 4, Qt::AlignLeft);
    grid->setColumnStretch(4, 1);
}

void NewUserPanel::create_user() {
    const QString first = txt_newuser_first_->text().trimmed();
    const QString last = txt_newuser_last_->text().trimmed();
    const QString sam = txt_newuser_sam_->text().trimmed();
    const QString password = txt_newuser_pw_->text();  // exactly as typed, blanks included
    const QString dest_ou = txt_newuser_ou_->text().trimmed();
    // Blanks alone fail for the four trimmed fields but pass for the password.
    if (first.isEmpty() || last.isEmpty() || sam.isEmpty() || password.isEmpty() || dest_ou.isEmpty()) {
        context_.dialogs.show_warning(context_.window, "Warning",
                                      "Fill in first name, last name, username, password, and destination OU.");
        return;
    }
    if (destination_refused(context_, policy_, OuRule::CreateUser, dest_ou)) return;
    // Needed only for its base DN, from which the names are worked out; the write below uses the
    // connection that the run hands over.
    const DirectorySession session = context_.connector.session();
    // Filled by position, so the values have to stay in the order NewUser expects. The check box
    // is read here, before the question, together with the other fields.
    const NewUser user{first,
                       last,
                       sam,
                       password,
                       var_newuser_must_change_->isChecked(),
                       new_user_names(first, last, sam, dest_ou, QString::fromStdString(session.base_dn()))};
    // The names go into the DN as well: a control character typed there is refused like one in the OU.
    if (auto invalid = control_character_refusal(user.names.dn)) {
        context_.dialogs.show_error(context_.window, INVALID_DN_TITLE, *invalid);
        return;
    }
    // Asked through the context's dialogs, since the run, which has a confirm of its own, does not
    // exist yet.
    if (!context_.dialogs.ask_yes_no(context_.window, "Confirm Create User",
                                     "Create new user:\n" + user.names.dn + "\n\nUsername: " + sam +
                                         "\nUPN: " + user.names.upn + "\n\nContinue?"))
        return;

    OperationRun run(context_, Security::Ldaps);
    if (!run.ok()) return;
    // The tavimor:: prefix is needed, as a bare create_user would name the member function, which
    // takes no arguments.
    const Outcome outcome = run.perform([&](DirectoryConnection& c) { return tavimor::create_user(c, user); });
    run.report(outcome, "Create User", user.names.dn);
    // A failed attempt leaves all fields as typed, ready to be corrected and tried again; after a
    // success the OU and the check box stay for the next account.
    if (outcome.succeeded) {
        txt_newuser_pw_->clear();
        txt_newuser_first_->clear();
        txt_newuser_last_->clear();
        txt_newuser_sam_->clear();
    }
}

}  // namespace tavimor
