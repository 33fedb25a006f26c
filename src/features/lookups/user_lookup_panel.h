#pragma once
// The " User Lookup " panel: finds users below the Base DN by account name,
// e-mail address, display name or employee ID and shows a read-only summary of one of them.
#include <QGroupBox>
#include <vector>

#include "directory/lookup_records.h"
#include "run/operation_context.h"

class QLineEdit;
class QListWidget;

namespace tavimor {

class Pickers;

class UserLookupPanel : public QGroupBox {
    Q_OBJECT
public:
    UserLookupPanel(QWidget* parent, const OperationContext& context);

private:
    void lookup();
    void show_dialog(const QString& username, const UserInfo& info);
    OperationContext context_;
    QLineEdit* txt_lookup_user_ = nullptr;
};

}  // namespace tavimor
