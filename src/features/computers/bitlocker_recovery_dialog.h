#pragma once
// The "BitLocker Recovery" window: a computer's BitLocker recovery keys, or
// the keys whose key ID begins with what the user reads off the recovery
// screen. Each recovery password stays masked until "Show" is pressed for its
// row; "Show" and "Copy" each write an action-log row naming the key. Read
// only over a protected connection, never written to a box or a log.
#include <QDialog>
#include <vector>

#include "directory/bitlocker.h"
#include "run/operation_context.h"

class QGridLayout;
class QLineEdit;
class QPushButton;

namespace tavimor {

class OuPolicy;
class SecretField;

class BitLockerRecoveryDialog : public QDialog {
    Q_OBJECT
public:
    // Opens the window (modal, deleted on close) and returns at once; with a
    // computer name, that computer's keys are listed first.
    static BitLockerRecoveryDialog* open_for(const OperationContext& context, const OuPolicy& policy,
                                             const QString& computername);
    ~BitLockerRecoveryDialog() override;

    // The keys of the computer named in the window's "Target Computer Name:".
    void list_computer();
    // The keys whose key ID begins with the window's "Key ID".
    void find_key_id();

private:
    BitLockerRecoveryDialog(const OperationContext& context, const OuPolicy& policy, const QString& computername);
    // One listed key: what the window shows of it, and what the audit names.
    struct Row {
        QString computer, key_id, password;
        QString place;  // "Key 1 of 2", as a screen reader is told
        SecretField* field = nullptr;
        QPushButton* show = nullptr;
        QPushButton* copy = nullptr;
    };
    void show_keys(std::vector<RecoveryKey> keys);
    void clear_rows();
    // Overwrites every password the window holds.
    void wipe_passwords();
    // The box and the action-log row of a read that found no readable key.
    void report_none(const QString& target);
    void report_failure(const QString& target, const QString& error);
    void toggle_shown(size_t row);
    void copy_key(size_t row);
    void audit(size_t row);

    OperationContext context_;
    const OuPolicy& policy_;
    QLineEdit* txt_computer_ = nullptr;
    QLineEdit* txt_key_id_ = nullptr;
    QPushButton* btn_find_ = nullptr;
    QPushButton* btn_done_ = nullptr;
    QWidget* rows_holder_ = nullptr;
    QGridLayout* rows_grid_ = nullptr;
    std::vector<Row> rows_;
};

}  // namespace tavimor
