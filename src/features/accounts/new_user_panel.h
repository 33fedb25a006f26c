#pragma once
// The " New User " panel: creates an enabled account with an initial password
// over LDAPS.
#include <QGroupBox>

#include "run/operation_context.h"

class QCheckBox;
class QLineEdit;

namespace tavimor {

class OuPolicy;
class Pickers;

class NewUserPanel : public QGroupBox {
    Q_OBJECT
public:
    NewUserPanel(QWidget* parent, const OperationContext& context, const OuPolicy& policy, Pickers& pickers);

private:
    void create_user();

    OperationContext context_;
    const OuPolicy& policy_;
    QLineEdit* txt_newuser_first_ = nullptr;
    QLineEdit* txt_newuser_last_ = nullptr;
    QLineEdit* txt_newuser_sam_ = nullptr;
    QLineEdit* txt_newuser_pw_ = nullptr;
    QLineEdit* txt_newuser_ou_ = nullptr;
    QCheckBox* var_newuser_must_change_ = nullptr;
};

}  // namespace tavimor
