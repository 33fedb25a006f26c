#include "features/lookups/locked_out_panel.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "directory/account_operations.h"
#include "features/accounts/lockout_status_dialog.h"
#include "features/accounts/reset_password_dialog.h"
#include "features/lookups/lookup_widgets.h"
#include "run/operation_run.h"
#include "run/read_run.h"
#include "storage/operation_log.h"
#include "widgets/dialogs.h"
#include "widgets/form_parts.h"

namespace tavimor {

LockedOutPanel::LockedOutPanel(QWidget* parent, const OperationContext& context, const OuPolicy& policy)
    : QGroupBox(parent), context_(context), policy_(policy) {
    QWidget* panel = this;
    auto* layout = form::set_up_panel(this, " Locked-Out Accounts ");
    setObjectName("frame_locked_accounts");
    layout->setSpacing(0);

    auto* refresh_button = form::make_button(panel, "Refresh Locked-Out List", "btn_refresh_locked", 22);
    layout->addWidget(refresh_button, 0, Qt::AlignLeft);

    lst_locked_accounts_ = lookups::make_list(panel, "lst_locked_accounts");
    lst_locked_accounts_->setAccessibleName("Locked-Out Accounts");
    // Lines of one height: a long report is laid out without measuring every line.
    lst_locked_accounts_->setUniformItemSizes(true);
    const int frame = lst_locked_accounts_->frameWidth();
    lst_locked_accounts_->setFixedHeight(lst_locked_accounts_->fontMetrics().lineSpacing() * 4 + 2 * frame + 4);
    layout->addSpacing(8);
    layout->addWidget(lst_locked_accounts_);
    layout->addSpacing(6);

    auto* unlock = form::make_button(panel, "Unlock Selected", "btn_unlock_selected", 16);
    auto* reset = form::make_button(panel, "Reset Password...", "btn_reset_password_selected", 18);
    auto* status = form::make_button(panel, "Lockout Status...", "btn_lockout_status_selected", 18);
    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(unlock);
    buttons->addSpacing(6);
    buttons->addWidget(reset);
    buttons->addSpacing(6);
    buttons->addWidget(status);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    auto* hint = lookups::make_hint(panel,
                                    "Based on the lockoutTime attribute \u2014 may briefly still list an account whose "
                                    "lockout has just expired but hasn't been touched since.");
    hint->setObjectName("lbl_locked_hint");
    lookups::wrap_at(hint, 560);
    hint->setAlignment(Qt::AlignLeft);
    layout->addSpacing(4);
    layout->addWidget(hint, 0, Qt::AlignLeft);

    connect(refresh_button, &QPushButton::clicked, this, [this] { refresh(); });
    connect(unlock, &QPushButton::clicked, this, [this] { unlock_selected(); });
    connect(reset, &QPushButton::clicked, this, [this] { reset_password_selected(); });
    connect(status, &QPushButton::clicked, this, [this] { lockout_status_selected(); });
}

void LockedOutPanel::refresh() {
    const auto found = run_read(context_, [](DirectoryConnection& c, const DirectorySession& s) {
        return find_locked_accounts(c, s.base_dn());
    });
    if (!found) return;  // no connection or a refused search: the list stays as it was
    lst_locked_accounts_->clear();
    for (const auto& account : *found) {
        // Each line keeps the account name it stands for.
        auto* item = new QListWidgetItem(account.line);
        item->setData(Qt::UserRole, account.name);
        lst_locked_accounts_->addItem(item);
    }
    if (found->empty())
        context_.dialogs.show_info(context_.window, "No Locked Accounts",
                                   "No currently locked-out accounts were found.");
}

std::optional<QString> LockedOutPanel::selected_account() {
    const auto selected = lst_locked_accounts_->selectedItems();
    if (selected.isEmpty()) {
        context_.dialogs.show_warning(context_.window, "Warning", "Select an account from the list first.");
        return std::nullopt;
    }
    return selected.front()->data(Qt::UserRole).toString();
}

void LockedOutPanel::unlock_selected() {
    const auto username = selected_account();
    if (!username) return;

    {
        OperationRun run(context_, Security::Plain);
        if (!run.ok()) return;
        // A lookup that raises means the connection broke before anything was
        // written: its box, and no refresh.
        const auto dn = run.resolve(&DirectorySession::user_dn, *username, "User not found.");
        if (!dn) return;
        run.report(run.perform([&](DirectoryConnection& c) {
            return unlock_account(c, *dn, *username, UnlockSource::LockedOutReport);
        }),
                   "Unlock Account", *username);
    }
    refresh();
}

// The selected account's password, with the unlock ticked; the list is
// refreshed after each reset that reached the directory, as after an unlock.
void LockedOutPanel::reset_password_selected() {
    const auto username = selected_account();
    if (!username) return;
    ResetPasswordDialog::start(context_, policy_, *username, [this] { refresh(); });
}

// The selected account on every domain controller; the list is refreshed
// after each unlock from there, as after "Unlock Selected".
void LockedOutPanel::lockout_status_selected() {
    const auto username = selected_account();
    if (!username) return;
    LockoutStatusDialog::start(context_, *username, [this] { refresh(); });
}

}  // namespace tavimor
