#pragma once
// The " Move User " panel: moves the account named in the Target Operations
// panel to another OU.
#include <QGroupBox>
#include <functional>

#include "run/operation_context.h"

class QLineEdit;

namespace tavimor {

class OuPolicy;
class Pickers;

class MoveUserPanel : public QGroupBox {
    Q_OBJECT
public:
    // `username` gives the account to move (the Target Username field).
    MoveUserPanel(QWidget* parent, const OperationContext& context, const OuPolicy& policy, Pickers& pickers,
                  std::function<QString()> username);

private:
    void move_user();

    OperationContext context_;
    const OuPolicy& policy_;
    std::function<QString()> username_;
    QLineEdit* txt_user_dest_ou_ = nullptr;
};

}  // namespace tavimor
