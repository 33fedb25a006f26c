/*
 * Carries a user search from the panel's entry to a read-only result dialog. The button and the
 * Return key both start lookup, which reads the directory through run_read, narrows the matches to
 * one with pick_one, writes the action log and hands the name and details to show_dialog. When a
 * step before the log yields nothing, the run ends there with no log line and no dialog. The
 * dialog is shown without waiting, so its buttons carry their own copies of the text they need.
 * Both methods work through context_, which supplies the window, the message boxes and the log.
 */
#include "features/lookups/user_lookup_panel.h"

#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "directory/value_format.h"
#include "features/lookups/lookup_widgets.h"
#include "run/read_run.h"
#include "storage/operation_log.h"
#include "widgets/detail_row.h"
#include "widgets/dialogs.h"
#include "widgets/form_parts.h"
#include "widgets/styles.h"

namespace tavimor {

// Sets up the group box itself as the panel and keeps its own copy of context for later lookups.
// The entry is stored in txt_lookup_user_ before the signals are connected, since lookup reads it.
UserLookupPanel::UserLookupPanel(QWidget* parent, const OperationContext& context)
    : QGroupBox(parent), context_(context) {
    QWidget* panel = this;
    form::set_up_panel(this, " User Lookup ");
    setObjectName("frame_user_lookup");
    QGridLayout* grid = form::panel_grid(this);
    txt_lookup_user_ = lookups::add_search_row(grid, 0, "Search:", "txt_lookup_user", 30);
    auto* button = form::make_button(panel, "Look Up", "btn_lookup_user", 12);
    auto* button_cell = new QHBoxLayout();
    button_cell->setContentsMargins(6, 0, 0, 0);
    button_cell->addWidget(button);
    grid->addLayout(button_cell, 0, 2, Qt::AlignLeft | Qt::AlignVCenter);
    auto* hint = lookups::make_hint(panel, "Username, email, name, or employee ID");
    hint->setObjectName("lbl_lookup_user_hint");
    hint->setContentsMargins(0, 2, 0, 0);
    // The hint spans columns 0 to 2, so its length does not widen the label column alone.
    grid->addWidget(hint, 1, 0, 1, 3, Qt::AlignLeft);
    grid->setColumnStretch(3, 1);

    connect(button, &QPushButton::clicked, this, [this] { lookup(); });
    connect(txt_lookup_user_, &QLineEdit::returnPressed, this, [this] { lookup(); });
}

// Each stage hands on an optional, and an empty one ends the lookup. No message is shown here for
// those cases; only the blank entry gets its warning in this method.
void UserLookupPanel::lookup() {
    const QString query = txt_lookup_user_->text().trimmed();
    if (query.isEmpty()) {
        context_.dialogs.show_warning(context_.window, "Warning",
                                      "Enter a username, email, name, or employee ID to search.");
        return;
    }
    // The lambda borrows query by reference, so it may be used only while this call is running.
    const auto matches = run_read(context_, [&](DirectoryConnection& c, const DirectorySession& s) {
        return find_users(c, s.base_dn(), query.toStdString());
    });
    if (!matches) return;
    // An empty match list gets past the test above, since that only asks whether the read gave a
    // result; pick_one deals with none, one or several matches.
    const auto found = lookups::pick_one(context_, *matches);
    if (!found) return;
    // This refers into found, which therefore has to stay alive until the details have been taken
    // out.
    const DirectoryEntry& entry = *found;
    const UserInfo info = user_info_from(entry);
    const QString username = QString::fromStdString(text_or(entry, "sAMAccountName", query.toStdString()));
    context_.log.action("User Lookup", username, "SUCCESS");
    show_dialog(username, info);
}

// Builds the dialog from top to bottom and returns as soon as it is shown. Its parent is the
// window from the context, not this panel.
void UserLookupPanel::show_dialog(const QString& username, const UserInfo& info) {
    auto q = [](const std::string& s) { return QString::fromStdString(s); };
    QDialog* dialog =
        lookups::make_result_dialog(context_.window, "user_lookup_dialog", "User Lookup \u2014 " + username, 460, 580);
    // This cast has no check at run time; it holds as long as make_result_dialog gives the dialog
    // a QVBoxLayout.
    auto* layout = static_cast<QVBoxLayout*>(dialog->layout());

    lookups::add_dialog_header(layout, dialog,
                               info.display_name == MISSING_VALUE_DASH ? username : q(info.display_name));

    auto* identity = new QHBoxLayout();
    identity->setSpacing(0);
    identity->addStretch(1);
    auto* account = new QLabel("sAMAccountName: " + username, dialog);
    account->setObjectName("lbl_account");
    // A QLabel guesses the format by default, so a name such as "<b>x</b>" would appear as a bold
    // x; plain text shows it as it is stored.
    account->setTextFormat(Qt::PlainText);
    account->setFont(style::ui_font(9));
    account->setStyleSheet("color: " + style::HINT_GRAY + ";");
    identity->addWidget(account);
    identity->addSpacing(6);
    auto* copy = lookups::make_copy_button(dialog, "Copy", "btn_copy_username");
    identity->addWidget(copy);
    identity->addSpacing(4);
    auto* copy_dn = lookups::make_copy_button(dialog, "Copy DN", "btn_copy_dn");
    identity->addWidget(copy_dn);
    identity->addStretch(1);
    layout->addLayout(identity);
    // The handler below needs a string of its own, because info refers to a local of lookup that
    // is gone once the dialog is up.
    const QString dn = q(info.dn);
    connect(copy, &QPushButton::clicked, dialog, [this, username] { copy_to_clipboard(username); });
    connect(copy_dn, &QPushButton::clicked, dialog, [this, dn] { copy_to_clipboard(dn); });

    auto* body = new QWidget(dialog);
    body->setObjectName("body");
    auto* body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(20, 10, 20, 10);
    body_layout->setSpacing(0);
    // Only the exact text "Disabled" turns this row red, and only "LOCKED" the next one; the
    // strings must stay in step with user_info_from.
    add_detail_row(body, "Status:", q(info.status), info.status == "Disabled" ? style::RED : style::GREEN);
    add_detail_row(body, "Lockout:", q(info.locked), info.locked == "LOCKED" ? style::RED : style::GREEN);
    add_detail_row(body, "Email:", q(info.email));
    add_detail_row(body, "Title:", q(info.title));
    add_detail_row(body, "Department:", q(info.department));
    add_detail_row(body, "Manager:", q(info.manager));
    add_detail_row(body, "OU:", q(info.ou));
    add_detail_row(body, "Description:", q(info.description));
    add_detail_row(body, "Password set:", q(info.pwd_last_set));
    add_detail_row(body, "Last logon:", q(info.last_logon));
    add_detail_row(body, "Created:", q(info.created));

    // The count and the list below come from the same vector, so a user without groups shows (0)
    // above an empty list.
    auto* groups_label = new QLabel(QString("Group memberships (%1):").arg(info.groups.size()), body);
    groups_label->setObjectName("lbl_groups");
    groups_label->setFont(style::ui_font(9, true));
    groups_label->setContentsMargins(0, 10, 0, 4);
    body_layout->addWidget(groups_label, 0, Qt::AlignLeft);
    QListWidget* groups = lookups::make_list(body, "lst_groups");
    groups->setAccessibleName(groups_label->text());
    groups_label->setBuddy(groups);
    for (const auto& name : info.groups) groups->addItem(q(name));
    body_layout->addWidget(groups, 1);
    layout->addWidget(body, 1);

    auto* close = form::make_button(dialog, "Close", "btn_close", 12);
    // Turning auto-default off keeps the Return key from closing the dialog through this button.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    layout->addSpacing(12);
    layout->addWidget(close, 0, Qt::AlignHCenter);
    layout->addSpacing(12);

    dialog->show();  // modal, but the lookup does not wait for it
}

}  // namespace tavimor
