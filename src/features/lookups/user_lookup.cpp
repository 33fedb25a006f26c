// User lookup: finds users below the Base DN by account name, e-mail address,
// display name or employee ID and shows a read-only summary of one of them.
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ad_manager_app.h"
#include "widgets/dialogs.h"
#include "widgets/styles.h"
#include "directory/value_format.h"
#include "features/lookups/lookup_widgets.h"

namespace tavimor {

using lookups::make_button;

// Builds the search row, the hint below it and the two triggers of lookup_user. It must run before
// lookup_user can, because it sets txt_lookup_user, which lookup_user reads.
void ADManagerApp::_build_user_lookup_panel(QWidget* tab) {
    QGroupBox* panel = _add_panel(tab, " User Lookup ", 0, 10);
    panel->setObjectName("frame_user_lookup");
    QGridLayout* grid = lookups::panel_grid(panel);
    txt_lookup_user = lookups::add_search_row(grid, 0, "Search:", "txt_lookup_user", 30);
    auto* button = make_button(panel, "Look Up", "btn_lookup_user", 12);
    auto* button_cell = new QHBoxLayout();
    button_cell->setContentsMargins(6, 0, 0, 0);
    button_cell->addWidget(button);
    grid->addLayout(button_cell, 0, 2, Qt::AlignLeft | Qt::AlignVCenter);
    auto* hint = lookups::make_hint(panel, "Username, email, name, or employee ID");
    hint->setObjectName("lbl_lookup_user_hint");
    hint->setContentsMargins(0, 2, 0, 0);
    grid->addWidget(hint, 1, 0, 1, 3, Qt::AlignLeft);
    // Column 3 holds no widget and takes the spare width, so label, entry and button stay together
    // on the left when the panel grows.
    grid->setColumnStretch(3, 1);

    connect(button, &QPushButton::clicked, this, [this] { lookup_user(); });
    connect(txt_lookup_user, &QLineEdit::returnPressed, this, [this] { lookup_user(); });
}

// Opens a connection for one search and unbinds it before returning. Nothing comes back when there
// is no connection; in other cases the caller gets a vector, which may be empty, so it must test
// the optional before the vector.
std::optional<std::vector<DirectoryEntry>> ADManagerApp::_lookup_search(const std::string& filter,
                                                                        const std::vector<std::string>& attributes) {
    auto conn = _connect_ad();
    if (!conn) return std::nullopt;
    std::vector<DirectoryEntry> entries;
    // A std::exception from the search ends in the error box here, so that unbind below still runs
    // and the connection is not left open.
    try {
        if (conn->search(base_dn(), filter, attributes)) entries = conn->entries();
    } catch (const std::exception& e) {
        dialogs().show_error(root, "Error", QString::fromStdString(e.what()));
    }
    conn->unbind();  // nothing after this touches the directory
    return entries;
}

// Takes the typed text through the search, the choice of one entry and the action log to the
// result dialog. One match goes straight on, while two or more open the picker first.
void ADManagerApp::lookup_user() {
    // Trimming comes before the test, so an entry of blanks alone gets the warning and no
    // connection is opened.
    const QString query = txt_lookup_user->text().trimmed();
    if (query.isEmpty()) {
        dialogs().show_warning(root, "Warning", "Enter a username, email, name, or employee ID to search.");
        return;
    }
    const auto found = _lookup_search(user_lookup_filter(query.toStdString()), USER_LOOKUP_ATTRIBUTES);
    if (!found) return;
    if (found->empty()) {
        dialogs().show_error(root, "Error", QString("No users found matching '%1'.").arg(query));
        return;
    }
    // This is a copy because found is const; the picked entry can then replace it when there are
    // several matches.
    DirectoryEntry entry = found->front();
    if (found->size() > 1) {
        auto chosen = _pick_from_multiple_entries(*found, "Multiple Users Found", [](const DirectoryEntry& e) {
            return QString::fromStdString(describe_user_match(e));
        });
        // Without a choice from the picker the lookup stops here, with no line in the action log
        // and no dialog.
        if (!chosen) return;
        entry = std::move(*chosen);
    }
    const UserInfo info = user_info_from(entry);
    // The typed text is passed as the fallback for the account name, which then serves the log,
    // the dialog title and the Copy button.
    const QString username = QString::fromStdString(text_or(entry, "sAMAccountName", query.toStdString()));
    _log_action("User Lookup", username, "SUCCESS");
    _show_user_lookup_dialog(username, info);
}

// Fills a new dialog from top to bottom: header, account line with copy buttons, detail rows,
// group list and Close. The order of the calls on layout is the order on screen.
void ADManagerApp::_show_user_lookup_dialog(const QString& username, const UserInfo& info) {
    auto q = [](const std::string& s) { return QString::fromStdString(s); };
    QDialog* dialog = lookups::make_result_dialog(root, "user_lookup_dialog", "User Lookup \u2014 " + username, 460, 580);
    // The cast is unchecked, so make_result_dialog has to install a QVBoxLayout on the dialog it
    // returns.
    auto* layout = static_cast<QVBoxLayout*>(dialog->layout());

    // The dash marks a missing display name; the header then shows the account name in its place.
    lookups::add_dialog_header(layout, dialog, info.display_name == MISSING_VALUE_DASH ? username : q(info.display_name));

    auto* identity = new QHBoxLayout();
    identity->setSpacing(0);
    identity->addStretch(1);
    auto* account = new QLabel("sAMAccountName: " + username, dialog);
    account->setObjectName("lbl_account");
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
    // The DN is copied into its own string because info belongs to lookup_user, which has returned
    // by the time a button is clicked.
    const QString dn = q(info.dn);
    // With dialog as the context object, both connections end when the dialog is destroyed.
    connect(copy, &QPushButton::clicked, dialog, [this, username] { _copy_to_clipboard(username); });
    connect(copy_dn, &QPushButton::clicked, dialog, [this, dn] { _copy_to_clipboard(dn); });

    auto* body = new QWidget(dialog);
    body->setObjectName("body");
    auto* body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(20, 10, 20, 10);
    body_layout->setSpacing(0);
    // The colour hangs on the exact words "Disabled" and "LOCKED" from user_info_from; if they are
    // reworded there, the red disappears here without an error.
    _add_detail_row(body, "Status:", q(info.status), info.status == "Disabled" ? style::RED : style::GREEN);
    _add_detail_row(body, "Lockout:", q(info.locked), info.locked == "LOCKED" ? style::RED : style::GREEN);
    _add_detail_row(body, "Email:", q(info.email));
    _add_detail_row(body, "Title:", q(info.title));
    _add_detail_row(body, "Department:", q(info.department));
    _add_detail_row(body, "Manager:", q(info.manager));
    _add_detail_row(body, "OU:", q(info.ou));
    _add_detail_row(body, "Description:", q(info.description));
    _add_detail_row(body, "Password set:", q(info.pwd_last_set));
    _add_detail_row(body, "Last logon:", q(info.last_logon));
    _add_detail_row(body, "Created:", q(info.created));

    auto* groups_label = new QLabel(QString("Group memberships (%1):").arg(info.groups.size()), body);
    groups_label->setObjectName("lbl_groups");
    groups_label->setFont(style::ui_font(9, true));
    groups_label->setContentsMargins(0, 10, 0, 4);
    body_layout->addWidget(groups_label, 0, Qt::AlignLeft);
    QListWidget* groups = lookups::make_list(body, "lst_groups");
    groups->setAccessibleName(groups_label->text());
    groups_label->setBuddy(groups);
    for (const auto& name : info.groups) groups->addItem(q(name));
    // The stretch of 1 here and on body below gives extra height to the group list, while the
    // detail rows keep theirs.
    body_layout->addWidget(groups, 1);
    layout->addWidget(body, 1);

    auto* close = make_button(dialog, "Close", "btn_close", 12);
    // A push button in a QDialog is auto-default unless told otherwise, so Return could press
    // Close by accident.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    layout->addSpacing(12);
    layout->addWidget(close, 0, Qt::AlignHCenter);
    layout->addSpacing(12);

    dialog->show();  // modal, but the lookup does not wait for it
}

}  // namespace tavimor
