#pragma once
// The " Target Operations " panel: add to and remove from a group, unlock,
// enable and disable one user account, and reset its password.
#include <QGroupBox>

#include "run/operation_context.h"

class QLineEdit;

namespace tavimor {

class OuPolicy;
class Pickers;

class TargetOperationsPanel : public QGroupBox {
    Q_OBJECT
public:
    TargetOperationsPanel(QWidget* parent, const OperationContext& context, const OuPolicy& policy, Pickers& pickers);
    // The Target Username as typed (trimmed); the Move User panel moves this account.
    QString username() const;

private:
    void change_group_membership(bool add);
    void unlock_account();
    void reset_password();
    // The account on every domain controller, and an unlock that holds.
    void lockout_status();
    void set_account_disabled(bool disable);

    OperationContext context_;
    const OuPolicy& policy_;
    QLineEdit* txt_user_ = nullptr;
    QLineEdit* txt_group_ = nullptr;
};

}  // namespace tavimor
