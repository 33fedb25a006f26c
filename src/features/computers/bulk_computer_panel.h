#pragma once
// The " Bulk Computer Operations " panel: a list of computer names, typed or
// imported, moved or deleted in one run over one connection.
#include <QGroupBox>
#include <QStringList>
#include <functional>

#include <optional>
#include <vector>

#include "directory/bulk_runner.h"
#include "run/operation_context.h"

class QPlainTextEdit;

namespace tavimor {

class OuPolicy;
class Pickers;

class BulkComputerPanel : public QGroupBox {
    Q_OBJECT
public:
    // `destination_ou` gives the OU bulk moves go to (the Computer Operations panel's field).
    BulkComputerPanel(QWidget* parent, const OperationContext& context, const OuPolicy& policy, Pickers& pickers,
                      std::function<QString()> destination_ou);

private:
    // The list as the operations see it (see parse_bulk_computer_list).
    QStringList computer_list() const;
    void import_list();
    void move_computers();
    void delete_computers();
    using BulkRun = std::function<std::vector<BulkResult>(const DirectorySession&, DirectoryConnection&,
                                                          const std::vector<QString>&, const BulkProgressCallback&,
                                                          const std::atomic<bool>* cancelled)>;
    // Opens the connection and runs `bulk_run` under the progress dialog;
    // nothing after the connection's error box.
    std::optional<std::vector<BulkResult>> run(const QStringList& names, const BulkRun& bulk_run);

    OperationContext context_;
    const OuPolicy& policy_;
    std::function<QString()> destination_ou_;
    QPlainTextEdit* txt_bulk_computers_ = nullptr;
};

}  // namespace tavimor
