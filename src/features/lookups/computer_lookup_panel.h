#pragma once
// The " Computer Lookup " panel: finds computer accounts below the Base DN by
// name or DNS host name and shows a read-only summary of one of them.
#include <QGroupBox>
#include <vector>

#include "directory/lookup_records.h"
#include "run/operation_context.h"

class QLineEdit;
class QListWidget;

namespace tavimor {

class Pickers;

class ComputerLookupPanel : public QGroupBox {
    Q_OBJECT
public:
    ComputerLookupPanel(QWidget* parent, const OperationContext& context);

private:
    void lookup();
    void show_dialog(const QString& computername, const ComputerInfo& info);
    OperationContext context_;
    QLineEdit* txt_lookup_computer_ = nullptr;
};

}  // namespace tavimor
