// Locked-out accounts report: lists the users below the Base DN that carry a
// lockout time and clears the lockout of the one selected.
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ad_manager_app.h"
#include "widgets/dialogs.h"
#include "features/lookups/lookup_widgets.h"

namespace tavimor {

using lookups::make_button;

void ADManagerApp::_build_locked_out_panel(QWidget* tab) {
    QGroupBox* panel = _add_panel(tab, " Locked-Out Accounts ", 0, 10);
    panel->setObjectName("frame_locked_accounts");
    // The cast requires that _add_panel() has given the panel a QVBoxLayout.
    auto* layout = static_cast<QVBoxLayout*>(panel->layout());
    layout->setSpacing(0);

    auto* refresh = make_button(panel, "Refresh Locked-Out List", "btn_refresh_locked", 22);
    layout->addWidget(refresh, 0, Qt::AlignLeft);

    lst_locked_accounts = lookups::make_list(panel, "lst_locked_accounts");
    lst_locked_accounts->setAccessibleName("Locked-Out Accounts");
    const int frame = lst_locked_accounts->frameWidth();
    // Room for four lines of text, the frame at top and bottom, and 4 spare pixels. With a line
    // spacing of 16 and a frame of 1 that is 64 + 2 + 4 = 70 pixels.
    lst_locked_accounts->setFixedHeight(lst_locked_accounts->fontMetrics().lineSpacing() * 4 + 2 * frame + 4);
    layout->addSpacing(8);
    layout->addWidget(lst_locked_accounts);
    layout->addSpacing(6);

    auto* unlock = make_button(panel, "Unlock Selected", "btn_unlock_selected", 16);
    layout->addWidget(unlock, 0, Qt::AlignLeft);

    auto* hint = lookups::make_hint(panel,
                                    "Based on the lockoutTime attribute \u2014 may briefly still list an account whose "
                                    "lockout has just expired but hasn't been touched since.");
    hint->setObjectName("lbl_locked_hint");
    // Called after the hint has its text and font, since the width is measured from both.
    lookups::wrap_at(hint, 560);
    hint->setAlignment(Qt::AlignLeft);
    layout->addSpacing(4);
    layout->addWidget(hint, 0, Qt::AlignLeft);

    connect(refresh, &QPushButton::clicked, this, [this] { refresh_locked_accounts(); });
    connect(unlock, &QPushButton::clicked, this, [this] { unlock_selected_locked_account(); });
}

// Fills two parallel lists: row n of the widget shows the account whose name is at index n of
// _locked_accounts_cache. Both are cleared and filled together, and sorting or removing rows in
// just one would make an unlock hit the wrong account.
void ADManagerApp::refresh_locked_accounts() {
    const auto found = _lookup_search(LOCKED_ACCOUNTS_FILTER, LOCKED_ACCOUNTS_ATTRIBUTES);
    if (!found) return;  // no connection: the list stays as it was
    lst_locked_accounts->clear();
    _locked_accounts_cache.clear();
    for (const auto& entry : *found) {
        lst_locked_accounts->addItem(QString::fromStdString(locked_account_line(entry)));
        _locked_accounts_cache.push_back(QString::fromStdString(locked_account_name(entry)));
    }
    if (found->empty())
        dialogs().show_info(root, "No Locked Accounts", "No currently locked-out accounts were found.");
}

// Turns the selected row into an account name, looks up its DN, writes the change and reloads the
// report. Once connected, each way out must call unbind(), including any return added later.
void ADManagerApp::unlock_selected_locked_account() {
    // The list allows a single selection, so the first item is the whole selection.
    const auto selected = lst_locked_accounts->selectedItems();
    if (selected.isEmpty()) {
        dialogs().show_warning(root, "Warning", "Select an account from the list first.");
        return;
    }
    const int position = lst_locked_accounts->row(selected.front());
    // Guards the index into the cache in case the row has no name stored for it.
    if (position < 0 || static_cast<size_t>(position) >= _locked_accounts_cache.size()) return;
    const QString username = _locked_accounts_cache[static_cast<size_t>(position)];

    auto conn = _connect_ad();
    if (!conn) return;
    std::optional<std::string> dn;
    try {
        // The report keeps names and not DNs, so the DN is looked up afresh at the moment of the
        // unlock.
        dn = _get_user_dn(*conn, username.toStdString());
    } catch (const std::exception& e) {
        // The connection broke before anything was written: report it and stop, without a refresh.
        dialogs().show_error(root, "Error", QString::fromStdString(e.what()));
        conn->unbind();
        return;
    }
    if (!dn) {
        dialogs().show_error(root, "Error", "User not found.");
        conn->unbind();
        return;
    }
    // A refused change returns false and a broken connection throws. Both are shown and logged as
    // FAILED, and both still go on to the unbind and refresh below.
    try {
        // Writing 0 to lockoutTime is how Active Directory clears a lockout.
        if (conn->modify(*dn, {{ModOp::Replace, "lockoutTime", {std::int64_t{0}}}})) {
            dialogs().show_info(root, "Success", "Unlocked: " + username);
            _log_action("Unlock Account", username, "SUCCESS (via Locked-Out report)");
        } else {
            // The reason is taken from the connection straight after the refused change, while it
            // is still bound.
            const QString result = QString::fromStdString(conn->result_text());
            dialogs().show_error(root, "Error", result);
            _log_action("Unlock Account", username, "FAILED: " + result);
        }
    } catch (const std::exception& e) {
        const QString error = QString::fromStdString(e.what());
        dialogs().show_error(root, "Error", error);
        _log_action("Unlock Account", username, "FAILED: " + error);
    }
    conn->unbind();
    // Reloads after a failed write too, so the list follows the directory and not an assumed
    // outcome.
    refresh_locked_accounts();
}

}  // namespace tavimor
