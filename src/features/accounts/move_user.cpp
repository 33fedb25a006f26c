// The " Move User " panel: moves the account named in the Target Operations
// panel to another OU.
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>

#include "app/ad_manager_app.h"
#include "widgets/dialogs.h"
#include "widgets/styles.h"
#include "directory/dn.h"
#include "features/accounts/panel_parts.h"

namespace tavimor {

// Lays out the destination row and the move button in a grid set into the panel's own layout. The
// entry and the two small buttons are kept in members; only the move button is connected here, to
// move_user, which reads the destination back from the entry.
void ADManagerApp::_build_move_user_panel(QWidget* tab) {
    QGroupBox* panel = _add_panel(tab, " Move User ", 0, 0);
    auto* grid = new QGridLayout();
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    // _add_panel has to return a panel that already has a layout, because layout() is used without
    // a null test.
    panel->layout()->addItem(grid);

    txt_user_dest_ou =
        accounts_ui::add_labelled_entry(grid, panel, 0, "Destination OU (full DN):", "txt_user_dest_ou", 30);
    btn_browse_user_dest_ou = accounts_ui::make_button(panel, "Browse...", "btn_browse_user_dest_ou", 9);
    style::make_light(btn_browse_user_dest_ou);
    grid->addLayout(accounts_ui::padded(btn_browse_user_dest_ou, 6, 2, 0, 2), 0, 2, Qt::AlignLeft);
    btn_fav_user_dest_ou = accounts_ui::make_button(panel, QString::fromUtf8("\u2605"), "btn_fav_user_dest_ou", 2);
    grid->addLayout(accounts_ui::padded(btn_fav_user_dest_ou, 3, 2, 0, 2), 0, 3, Qt::AlignLeft);

    auto* move = accounts_ui::make_button(panel, "Move User to OU", "btn_move_user", 22);
    connect(move, &QPushButton::clicked, this, &ADManagerApp::move_user);
    grid->addLayout(accounts_ui::padded(move, 0, 6, 0, 0), 1, 0, 1, 2, Qt::AlignLeft);
    // Columns 0 to 3 hold the controls; the empty column 4 takes the spare width, so they stay
    // together at the left.
    grid->setColumnStretch(4, 1);
}

void ADManagerApp::move_user() {
    const QString username = txt_user->text().trimmed();
    const QString dest_ou = txt_user_dest_ou->text().trimmed();
    if (username.isEmpty() || dest_ou.isEmpty()) {
        dialogs().show_warning(root, "Warning", "Enter both Target Username and Destination OU.");
        return;
    }
    // The destination is checked before anything is asked of the directory.
    if (user_restriction_enabled && !_is_within_any_ou(dest_ou, user_allowed_ous)) {
        dialogs().show_error(root, "Not Allowed",
                             "Users can only be moved within one of these OUs (see Settings tab):\n\n" +
                                 _allowed_ou_list_text(user_allowed_ous) + "\n\n'" + dest_ou +
                                 "' is outside those OUs.");
        return;
    }
    auto conn = _connect_ad();
    if (!conn) return;

    std::optional<std::string> found;
    try {
        found = _get_user_dn(*conn, username.toStdString());
    } catch (const std::exception& e) {
        dialogs().show_error(root, "Error", QString::fromStdString(e.what()));
        // Once the connection is open, each return from this method unbinds it by hand first, so a
        // new early return needs the same call.
        conn->unbind();
        return;
    }
    if (!found) {
        dialogs().show_error(root, "Error", "User not found in Active Directory.");
        conn->unbind();
        return;
    }
    const QString user_dn = QString::fromStdString(*found);
    // Cut at the first unescaped comma, so "CN=Roe\, Jane" stays whole.
    const std::string rdn = first_rdn(*found);

    // The question shows the DN that was found, not the typed name, so the operator sees which
    // account is meant. A no ends here without a log entry.
    if (!dialogs().ask_yes_no(root, "Confirm Move",
                              "Move user:\n" + user_dn + "\n\nto:\n" + dest_ou + "\n\nContinue?")) {
        conn->unbind();
        return;
    }

    QString result;
    try {
        // The RDN is passed unchanged and only the parent differs: CN=Roe\, Jane,OU=A,DC=x moved
        // to OU=B,DC=x becomes CN=Roe\, Jane,OU=B,DC=x. A false return is explained by
        // result_text(); an exception is recorded apart, as ERROR.
        if (conn->modify_dn(*found, rdn, dest_ou.toStdString())) {
            dialogs().show_info(root, "Success", "Moved " + username + " to " + dest_ou);
            result = "SUCCESS";
        } else {
            const QString text = QString::fromStdString(conn->result_text());
            dialogs().show_error(root, "Error", "Move failed: " + text);
            result = "FAILED: " + text;
        }
    } catch (const std::exception& e) {
        const QString text = QString::fromStdString(e.what());
        dialogs().show_error(root, "Error", text);
        result = "ERROR: " + text;
    }
    // Reached after success, refusal and exception alike, since the catch above only shows and
    // records the text.
    _log_action("Move User", user_dn + " -> " + dest_ou, result);
    conn->unbind();
}

}  // namespace tavimor
