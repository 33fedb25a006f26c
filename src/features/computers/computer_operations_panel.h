#pragma once
// The " Computer Operations " panel: move, delete, enable and disable one
// computer account, and read its LAPS password and BitLocker recovery keys.
// Each operation opens its own connection, makes at most one write, shows the
// outcome and then appends its action-log row.
#include <QGroupBox>
#include <memory>
#include <optional>
#include <string>

#include "directory/directory_connection.h"

#include "run/operation_context.h"

class QLineEdit;

namespace tavimor {

class OuPolicy;
class OperationRun;
class Pickers;

class ComputerOperationsPanel : public QGroupBox {
    Q_OBJECT
public:
    ComputerOperationsPanel(QWidget* parent, const OperationContext& context, const OuPolicy& policy, Pickers& pickers);
    // The Destination OU as typed (trimmed); bulk moves use it too.
    QString destination_ou() const;

private:
    void move_computer();
    void delete_computer();
    void set_computer_enabled(bool enable);
    void retrieve_laps_password();
    void bitlocker_recovery();
    // The named computer with its run: the connection open and the DN found;
    // nothing after the box that says why not (the connection is then closed).
    struct Target {
        std::unique_ptr<OperationRun> run;
        QString name;
        std::string dn;
    };
    std::optional<Target> open_target(Security security);
    // The trimmed computer name, or nothing after the "Enter a Target Computer Name." warning.
    std::optional<QString> computer_name();

    OperationContext context_;
    const OuPolicy& policy_;
    QLineEdit* txt_computer_ = nullptr;
    QLineEdit* txt_dest_ou_ = nullptr;
};

}  // namespace tavimor
