// The " Target Operations " panel: add to and remove from a group, unlock,
// enable and disable one user account.
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ad_manager_app.h"
#include "widgets/dialogs.h"
#include "widgets/styles.h"
#include "directory/account_changes.h"
#include "features/accounts/panel_parts.h"

namespace tavimor {

// Builds the panel from two name entries with their Browse buttons and five operation buttons. The
// entries are kept in txt_user and txt_group, and each operation reads them when its button is
// clicked, so nothing is passed along with the click.
void ADManagerApp::_build_target_operations_panel(QWidget* tab) {
    QGroupBox* panel = _add_panel(tab, " Target Operations ", 0, 10);
    auto* grid = new QGridLayout();
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    // Relies on _add_panel having given the panel a layout; the grid goes inside that one, as a
    // widget can have only one top-level layout.
    panel->layout()->addItem(grid);

    txt_user = accounts_ui::add_labelled_entry(grid, panel, 0, "Target Username:", "txt_user", 30);
    btn_browse_user = accounts_ui::make_button(panel, "Browse...", "btn_browse_user", 9);
    style::make_light(btn_browse_user);
    grid->addLayout(accounts_ui::padded(btn_browse_user, 6, 2, 0, 2), 0, 2, Qt::AlignLeft);

    txt_group = accounts_ui::add_labelled_entry(grid, panel, 1, "Target Group Name:", "txt_group", 30);
    btn_browse_group = accounts_ui::make_button(panel, "Browse...", "btn_browse_group", 9);
    style::make_light(btn_browse_group);
    grid->addLayout(accounts_ui::padded(btn_browse_group, 6, 2, 0, 2), 1, 2, Qt::AlignLeft);

    // One table row per operation button: its grid cell, the padding above and below it, and the
    // method it starts. run points to a method without arguments, which is why add/remove and
    // enable/disable have small wrappers that fix the bool.
    struct ButtonSpec {
        const char* text;
        const char* name;
        int row, column, pady;
        void (ADManagerApp::*run)();
    };
    const ButtonSpec buttons[] = {
        {"Add to Group", "btn_add_to_group", 2, 0, 8, &ADManagerApp::add_to_group},
        {"Remove from Group", "btn_remove_from_group", 2, 1, 8, &ADManagerApp::remove_from_group},
        {"Unlock Account", "btn_unlock_account", 3, 0, 4, &ADManagerApp::unlock_account},
        {"Enable Account", "btn_enable_account", 4, 0, 4, &ADManagerApp::enable_account},
        {"Disable Account", "btn_disable_account", 4, 1, 4, &ADManagerApp::disable_account},
    };
    for (const auto& b : buttons) {
        auto* button = accounts_ui::make_button(panel, b.text, b.name, 18);
        // connect keeps its own copy of the member pointer, so the table may go out of scope when
        // this function returns.
        connect(button, &QPushButton::clicked, this, b.run);
        grid->addLayout(accounts_ui::padded(button, 0, b.pady, 0, b.pady), b.row, b.column, Qt::AlignLeft);
    }
    // Column 3 holds nothing and takes the spare width, so the labels, entries and buttons stay
    // together on the left.
    grid->setColumnStretch(3, 1);
}

void ADManagerApp::add_to_group() { _change_group_membership(true); }

void ADManagerApp::remove_from_group() { _change_group_membership(false); }

void ADManagerApp::enable_account() { _set_account_disabled(false); }

void ADManagerApp::disable_account() { _set_account_disabled(true); }

// Adds or removes the user by editing the group, not the account: the user's DN becomes a value of
// the group's member attribute or stops being one. Once the connection is open, each way out
// unbinds it. Only an attempted write reaches the action log; a missing name, a failed connection
// or a failed lookup ends before that.
void ADManagerApp::_change_group_membership(bool add) {
    const QString username = txt_user->text().trimmed();
    const QString groupname = txt_group->text().trimmed();
    if (username.isEmpty() || groupname.isEmpty()) {
        dialogs().show_warning(root, "Warning", "Enter both Username and Group Name.");
        return;
    }
    // Without a connection the operation ends here, with no box of its own and no log entry.
    auto conn = _connect_ad();
    if (!conn) return;

    // Both lookups run before either answer is looked at.
    std::optional<std::string> user_dn, group_dn;
    try {
        user_dn = _get_user_dn(*conn, username.toStdString());
        group_dn = _get_group_dn(*conn, groupname.toStdString());
    } catch (const std::exception& e) {
        dialogs().show_error(root, "Error", QString::fromStdString(e.what()));
        conn->unbind();
        return;
    }
    // Past this check both DNs are set and can be dereferenced. One message covers a missing user,
    // a missing group or both.
    if (!user_dn || !group_dn) {
        dialogs().show_error(root, "Error",
                             add ? "User or Group not found in Active Directory." : "User or Group not found.");
        conn->unbind();
        return;
    }

    QString result;
    try {
        // Add and Delete touch just the one value given, so the other members stay as they are.
        // Replace would overwrite the whole member list with this single user.
        if (conn->modify(*group_dn, {{add ? ModOp::Add : ModOp::Delete, "member", {*user_dn}}})) {
            dialogs().show_info(root, "Success",
                                add ? QString("Successfully added %1 to %2.").arg(username, groupname)
                                    : QString("Successfully removed %1 from %2.").arg(username, groupname));
            result = "SUCCESS";
        } else {
            const QString text = QString::fromStdString(conn->result_text());
            dialogs().show_error(root, "Error", text);
            result = "FAILED: " + text;
        }
    } catch (const std::exception& e) {
        // An exception ends in the same form of result as a refused write, so the log line below
        // is written in both cases.
        const QString text = QString::fromStdString(e.what());
        dialogs().show_error(root, "Error", text);
        result = "FAILED: " + text;
    }
    // The log gets the names as typed, not the DNs, for example "jdoe -> Staff".
    _log_action(add ? "Add to Group" : "Remove from Group", username + " -> " + groupname, result);
    conn->unbind();
}

// Follows the same steps as the membership change, but needs only the user entry and writes to the
// account itself.
void ADManagerApp::unlock_account() {
    const QString username = txt_user->text().trimmed();
    if (username.isEmpty()) {
        dialogs().show_warning(root, "Warning", "Enter a Target Username.");
        return;
    }
    auto conn = _connect_ad();
    if (!conn) return;

    std::optional<std::string> user_dn;
    try {
        // A lookup can fail in two ways: an exception shows its own text, while an empty result
        // means that no such user exists and gets the fixed message below.
        user_dn = _get_user_dn(*conn, username.toStdString());
    } catch (const std::exception& e) {
        dialogs().show_error(root, "Error", QString::fromStdString(e.what()));
        conn->unbind();
        return;
    }
    if (!user_dn) {
        dialogs().show_error(root, "Error", "User not found.");
        conn->unbind();
        return;
    }

    QString result;
    try {
        // Active Directory clears a lockout when 0 is written to lockoutTime. Replace sets the
        // value whether or not the attribute had one before.
        if (conn->modify(*user_dn, {{ModOp::Replace, "lockoutTime", {std::int64_t{0}}}})) {
            dialogs().show_info(root, "Success", "Successfully unlocked account: " + username);
            result = "SUCCESS";
        } else {
            const QString text = QString::fromStdString(conn->result_text());
            dialogs().show_error(root, "Error", text);
            result = "FAILED: " + text;
        }
    } catch (const std::exception& e) {
        const QString text = QString::fromStdString(e.what());
        dialogs().show_error(root, "Error", text);
        result = "FAILED: " + text;
    }
    _log_action("Unlock Account", username, result);
    conn->unbind();
}

// Enables or disables by reading userAccountControl, changing it and writing it back, because that
// one number also carries the account's other flags. In Active Directory the disabled flag has the
// value 2, so an ordinary enabled account at 512 stands at 514 when disabled.
void ADManagerApp::_set_account_disabled(bool disable) {
    // An empty or unknown name ends the operation without a word.
    const QString username = txt_user->text().trimmed();
    if (username.isEmpty()) return;
    auto conn = _connect_ad();
    if (!conn) return;

    std::optional<std::string> user_dn;
    try {
        user_dn = _get_user_dn(*conn, username.toStdString());
    } catch (const std::exception& e) {
        dialogs().show_error(root, "Error", QString::fromStdString(e.what()));
        conn->unbind();
        return;
    }
    // The connection is still open at this point, so even the silent ending has to unbind it.
    if (!user_dn) {
        conn->unbind();
        return;
    }
    // The restriction is checked against the DN that was found, since the typed name does not tell
    // where the account lies. It comes before the read and the write, so a refused account is left
    // untouched. With user_restriction_enabled off the OU list is not consulted.
    if (user_restriction_enabled && !_is_within_any_ou(QString::fromStdString(*user_dn), user_allowed_ous)) {
        conn->unbind();
        dialogs().show_error(root, "Not Allowed",
                             "This tool is only allowed to enable/disable accounts within one of these OUs (see "
                             "Settings tab):\n\n" +
                                 _allowed_ou_list_text(user_allowed_ous) + "\n\n'" + username +
                                 "' is outside those OUs.");
        return;
    }

    QString result;
    try {
        std::optional<std::int64_t> current;
        // Searches from the account's own DN and asks for this one attribute. The entries are
        // looked at only after a successful search, and front() only when there is one; otherwise
        // current stays empty.
        if (conn->search(*user_dn, "(objectClass=user)", {"userAccountControl"}, std::nullopt, true) &&
            !conn->entries().empty())
            current = account_control_value(conn->entries().front().get("userAccountControl"));
        // Without the current number there is nothing to derive the new one from, and a made-up
        // value would lose the other flags. So nothing is written, yet the attempt is logged as
        // failed.
        if (!current) {
            const QString text = "Could not read the current userAccountControl value.";
            dialogs().show_error(root, "Error", text);
            result = "FAILED: " + text;
        } else if (conn->modify(*user_dn,
                                {{ModOp::Replace, "userAccountControl", {with_account_disabled(*current, disable)}}})) {
            dialogs().show_info(root, "Success", (disable ? "Disabled account: " : "Enabled account: ") + username);
            result = "SUCCESS";
        } else {
            const QString text = QString::fromStdString(conn->result_text());
            dialogs().show_error(root, "Error", text);
            result = "FAILED: " + text;
        }
    } catch (const std::exception& e) {
        const QString text = QString::fromStdString(e.what());
        dialogs().show_error(root, "Error", text);
        result = "FAILED: " + text;
    }
    // Reached after success, refusal, unreadable value and exception alike, so result is set in
    // each of these cases.
    _log_action(disable ? "Disable Account" : "Enable Account", username, result);
    conn->unbind();
}

}  // namespace tavimor
