#pragma once
// The "Lockout Status" window: one account as every domain controller of the
// domain holds it (bad passwords, last logon, the lock and where it was
// written), its lockout policy and password expiry, and an unlock written on
// the PDC emulator and on every domain controller that holds the lock.
#include <QDialog>
#include <functional>
#include <vector>

#include "directory/lockout_status.h"
#include "run/operation_context.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace tavimor {

class LockoutStatusDialog : public QDialog {
    Q_OBJECT
public:
    // Looks the account up (with the boxes of a name that is not found or not
    // one), then opens the window (modal, deleted on close) and reads it on
    // every domain controller. `after_unlock` runs after each unlock that was tried.
    static LockoutStatusDialog* start(const OperationContext& context, const QString& username,
                                      std::function<void()> after_unlock = {});

    // Reads the account on every domain controller again.
    void refresh();
    // Unlocks it where it matters, says where, then reads it again.
    void unlock();

private:
    LockoutStatusDialog(const OperationContext& context, const QString& username, std::string user_dn,
                        std::function<void()> after_unlock);
    // The rows of the domain controllers about to be read.
    void show_list(const std::vector<DcRow>& dcs);
    void show_row(size_t index, const DcLockout& row);
    void show_head(const LockoutHead& head, const std::vector<DcLockout>& rows);

    OperationContext context_;
    QString username_;
    std::string user_dn_;
    std::function<void()> after_unlock_;
    std::vector<DcLockout> rows_;
    QLabel* lbl_lockout_account_ = nullptr;
    QLabel* lbl_lockout_state_ = nullptr;
    QLabel* lbl_lockout_policy_ = nullptr;
    QLabel* lbl_password_expires_ = nullptr;
    QTreeWidget* tree_lockout_status_ = nullptr;
    QPushButton* btn_lockout_unlock_ = nullptr;
};

}  // namespace tavimor
