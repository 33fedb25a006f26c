#pragma once
// The " Locked-Out Accounts " panel: lists the users below the Base DN that
// carry a lockout time and clears the lockout of the one selected, or resets
// its password.
#include <QGroupBox>
#include <vector>

#include "directory/lookup_records.h"
#include "run/operation_context.h"

class QLineEdit;
class QListWidget;

namespace tavimor {

class OuPolicy;
class Pickers;

class LockedOutPanel : public QGroupBox {
    Q_OBJECT
public:
    LockedOutPanel(QWidget* parent, const OperationContext& context, const OuPolicy& policy);

private:
    void refresh();
    void unlock_selected();
    void reset_password_selected();
    OperationContext context_;
    const OuPolicy& policy_;
    QListWidget* lst_locked_accounts_ = nullptr;
};

}  // namespace tavimor
