#pragma once
// The " Locked-Out Accounts " panel: lists the users below the Base DN that
// carry a lockout time and clears the lockout of the one selected, or resets
// its password.
#include <QGroupBox>
#include <optional>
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
    // The account name of the selected line, or nothing after the warning.
    std::optional<QString> selected_account();
    void unlock_selected();
    void reset_password_selected();
    void lockout_status_selected();
    OperationContext context_;
    const OuPolicy& policy_;
    QListWidget* lst_locked_accounts_ = nullptr;
};

}  // namespace tavimor
