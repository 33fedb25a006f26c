#pragma once
// The " Bulk Group Membership " panel: adds a list of users to one group, or
// removes them from it, in one run over one connection.
#include <QGroupBox>

#include "run/operation_context.h"

class QLineEdit;
class QPlainTextEdit;

namespace tavimor {

class Pickers;

class BulkGroupPanel : public QGroupBox {
    Q_OBJECT
public:
    BulkGroupPanel(QWidget* parent, const OperationContext& context, Pickers& pickers);

private:
    void change_membership(bool add);

    OperationContext context_;
    QPlainTextEdit* txt_bulk_users_ = nullptr;
    QLineEdit* txt_bulk_target_group_ = nullptr;
};

}  // namespace tavimor
