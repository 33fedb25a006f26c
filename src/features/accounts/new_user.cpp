// The " New User " panel: creates an enabled account with an initial password
// over LDAPS.
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>

#include "app/ad_manager_app.h"
#include "widgets/dialogs.h"
#include "widgets/styles.h"
#include "directory/account_changes.h"
#include "features/accounts/panel_parts.h"

namespace tavimor {

namespace {

// userAccountControl of the new entry: normal account, password not required, disabled;
// then normal account, enabled, once the password is set.
constexpr std::int64_t NEW_USER_ADDED_FLAGS = 546;
// 546 is 512 + 32 + 2, so writing 512 clears the password-not-required bit (32) and the disabled
// bit (2) in one change.
constexpr std::int64_t NEW_USER_ENABLED_FLAGS = 512;

}  // namespace

// Rows 0 and 1 of the grid hold two label and entry pairs each; row 2 holds the OU, with its two
// buttons in the columns of the second pair. Only the create button is connected here.
void ADManagerApp::_build_new_user_panel(QWidget* tab) {
    QGroupBox* panel = _add_panel(tab, " New User ", 0, 0);
    auto* grid = new QGridLayout();
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    panel->layout()->addItem(grid);

    txt_newuser_first = accounts_ui::add_labelled_entry(grid, panel, 0, "First Name:", "txt_newuser_first", 22);
    // The last two arguments put the label in column 2 with 14 pixels to its left, so the entry
    // lands in column 3.
    txt_newuser_last = accounts_ui::add_labelled_entry(grid, panel, 0, "Last Name:", "txt_newuser_last", 22, 2, 14);
    txt_newuser_sam =
        accounts_ui::add_labelled_entry(grid, panel, 1, "Username (sAMAccountName):", "txt_newuser_sam", 22);
    txt_newuser_pw = accounts_ui::add_labelled_entry(grid, panel, 1, "Initial Password:", "txt_newuser_pw", 22, 2, 14);
    txt_newuser_pw->setEchoMode(QLineEdit::Password);
    txt_newuser_ou = accounts_ui::add_labelled_entry(grid, panel, 2, "Destination OU (full DN):", "txt_newuser_ou", 22);
    btn_browse_newuser_ou = accounts_ui::make_button(panel, "Browse...", "btn_browse_newuser_ou", 9);
    style::make_light(btn_browse_newuser_ou);
    grid->addLayout(accounts_ui::padded(btn_browse_newuser_ou, 6, 2, 0, 2), 2, 2, Qt::AlignLeft);
    btn_fav_newuser_ou = accounts_ui::make_button(panel, QString::fromUtf8("\u2605"), "btn_fav_newuser_ou", 2);
    grid->addLayout(accounts_ui::padded(btn_fav_newuser_ou, 3, 2, 0, 2), 2, 3, Qt::AlignLeft);

    var_newuser_must_change = new QCheckBox("User must change password at next logon", panel);
    var_newuser_must_change->setObjectName("var_newuser_must_change");
    var_newuser_must_change->setChecked(true);
    grid->addLayout(accounts_ui::padded(var_newuser_must_change, 0, 4, 0, 2), 3, 0, 1, 3, Qt::AlignLeft);

    auto* create = accounts_ui::make_button(panel, "Create User", "btn_create_user", 16);
    connect(create, &QPushButton::clicked, this, &ADManagerApp::create_new_user);
    grid->addLayout(accounts_ui::padded(create, 0, 8, 0, 2), 4, 0, 1, 2, Qt::AlignLeft);

    auto* hint = new QLabel(
        "Creating a password requires an encrypted (LDAPS) connection to the DC, same as Retrieve LAPS Password.",
        panel);
    hint->setObjectName("lbl_newuser_hint");
    hint->setFont(style::ui_font(8));
    hint->setStyleSheet("color: " + style::HINT_GRAY + ";");
    hint->setWordWrap(true);
    hint->setFixedWidth(560);  // the wrap length
    hint->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid->addLayout(accounts_ui::padded(hint, 0, 6, 0, 2), 5, 0, 1, 4, Qt::AlignLeft);
    grid->setColumnStretch(4, 1);
}

// Checks the form, asks, then sends the add and its follow-up writes over one connection. A write
// that is refused or throws leaves its text in error, which alone decides between the success and
// the failure branch at the end.
void ADManagerApp::create_new_user() {
    const QString first = txt_newuser_first->text().trimmed();
    const QString last = txt_newuser_last->text().trimmed();
    const QString sam = txt_newuser_sam->text().trimmed();
    const QString password = txt_newuser_pw->text();  // exactly as typed, blanks included
    const QString dest_ou = txt_newuser_ou->text().trimmed();
    // The names and the OU are trimmed, so blanks alone count as empty there; a password of blanks
    // alone passes this test.
    if (first.isEmpty() || last.isEmpty() || sam.isEmpty() || password.isEmpty() || dest_ou.isEmpty()) {
        dialogs().show_warning(root, "Warning", "Fill in first name, last name, username, password, and destination OU.");
        return;
    }
    if (user_restriction_enabled && !_is_within_any_ou(dest_ou, user_allowed_ous)) {
        dialogs().show_error(root, "Not Allowed",
                             "New users can only be created within one of these OUs (see Settings tab):\n\n" +
                                 _allowed_ou_list_text(user_allowed_ous) + "\n\n'" + dest_ou +
                                 "' is outside those OUs.");
        return;
    }
    // Worked out once, before the question, so the DN and UPN that are confirmed are the ones that
    // are written.
    const NewUserNames names = new_user_names(first, last, sam, dest_ou, txt_basedn->text().trimmed());
    if (!dialogs().ask_yes_no(root, "Confirm Create User",
                              "Create new user:\n" + names.dn + "\n\nUsername: " + sam + "\nUPN: " + names.upn +
                                  "\n\nContinue?"))
        return;

    // Opened only after the yes, so no connection waits behind the question. Active Directory
    // accepts a unicodePwd write only over an encrypted connection.
    auto conn = _connect_ad_secure();
    if (!conn) return;

    // Each write only after the one before it was accepted; nothing is undone on failure.
    const std::string dn = names.dn.toStdString();
    std::optional<std::string> error;
    try {
        // No password goes into the add, so the entry starts out disabled and with password not
        // required; the steps below make it usable.
        const std::vector<AddAttribute> entry = {
            {"objectClass", {std::string("top"), std::string("person"), std::string("organizationalPerson"),
                             std::string("user")}},
            {"sAMAccountName", {sam.toStdString()}},
            {"userPrincipalName", {names.upn.toStdString()}},
            {"givenName", {first.toStdString()}},
            {"sn", {last.toStdString()}},
            {"displayName", {names.display_name.toStdString()}},
            {"userAccountControl", {NEW_USER_ADDED_FLAGS}},
        };
        // Each inner vector is one modify request, sent in this order: two requests with the box
        // clear, three with it checked.
        const std::vector<std::vector<Modification>> follow_ups = [&] {
            // The password comes before the enabling, because flags of 512 no longer let the
            // account go without one.
            std::vector<std::vector<Modification>> steps = {
                {{ModOp::Replace, "unicodePwd", {unicode_pwd_value(password)}}},
                {{ModOp::Replace, "userAccountControl", {NEW_USER_ENABLED_FLAGS}}},
            };
            // A pwdLastSet of 0 makes Active Directory demand a new password at the next logon. It
            // has to follow the password write, which stamps pwdLastSet with the current time and
            // would replace an earlier 0.
            if (var_newuser_must_change->isChecked())
                steps.push_back({{ModOp::Replace, "pwdLastSet", {std::int64_t{0}}}});
            return steps;
        }();
        if (!conn->add(dn, entry)) error = conn->result_text();
        // A refused add skips the loop. A refused password stops it at i = 0: the entry then stays
        // in the directory, disabled with flags 546, and the enabling is not sent.
        for (size_t i = 0; !error && i < follow_ups.size(); ++i)
            if (!conn->modify(dn, follow_ups[i])) error = conn->result_text();
    } catch (const std::exception& e) {
        error = e.what();
    }

    if (!error) {
        dialogs().show_info(root, "Success", "Created user: " + sam + "\n" + names.dn);
        _log_action("Create User", names.dn, "SUCCESS");
        // The OU and the check box keep their values for the next account; after a failure all
        // fields stay as typed.
        txt_newuser_pw->clear();
        txt_newuser_first->clear();
        txt_newuser_last->clear();
        txt_newuser_sam->clear();
    } else {
        const QString text = QString::fromStdString(*error);
        dialogs().show_error(root, "Error", "Could not create user: " + text);
        _log_action("Create User", names.dn, "FAILED: " + text);
    }
    conn->unbind();
}

}  // namespace tavimor
