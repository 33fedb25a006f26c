#pragma once
// The " Group Lookup " panel: finds groups below the Base DN by name or
// description, lists the direct members of one of them and saves that list as a CSV file.
#include <QGroupBox>
#include <vector>

#include "directory/lookup_records.h"
#include "run/operation_context.h"

class QLineEdit;
class QListWidget;

namespace tavimor {

class Pickers;

class GroupLookupPanel : public QGroupBox {
    Q_OBJECT
public:
    GroupLookupPanel(QWidget* parent, const OperationContext& context, Pickers& pickers);

private:
    void lookup();
    void show_dialog(const QString& groupname, const QString& description, const std::vector<QString>& members);
    void export_csv(const QString& groupname, const std::vector<QString>& members);
    OperationContext context_;
    QLineEdit* txt_group_lookup_ = nullptr;
};

}  // namespace tavimor
