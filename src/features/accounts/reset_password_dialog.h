#pragma once
// The "Reset Password" dialog of one user account: a new password typed
// twice or generated, whether the user must change it at the next logon, and
// whether the account is unlocked with it. The Target Operations panel and
// the locked-out report open it.
#include <QDialog>
#include <functional>

#include "directory/account_operations.h"
#include "run/operation_context.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tavimor {

class OuPolicy;
class SecretField;

class ResetPasswordDialog : public QDialog {
    Q_OBJECT
public:
    // Finds `username`'s account, checks the user OU restriction and reads
    // what the dialog shows, then opens it (modal, deleted on close) and
    // returns at once. Gives nothing when a box has said why it was not
    // opened. `after_write` runs after each reset that reached the directory.
    static ResetPasswordDialog* start(const OperationContext& context, const OuPolicy& policy, const QString& username,
                                      std::function<void()> after_write = {});

protected:
    void showEvent(QShowEvent* event) override;

private:
    ResetPasswordDialog(const OperationContext& context, const QString& username, const ResetTarget& target,
                        std::function<void()> after_write);
    void generate();
    void reset();
    // Empties every field that holds a password.
    void wipe_fields();

    OperationContext context_;
    QString username_;
    ResetTarget target_;
    std::function<void()> after_write_;
    QLineEdit* txt_new_ = nullptr;
    QLineEdit* txt_confirm_ = nullptr;
    QLabel* lbl_generated_ = nullptr;
    SecretField* txt_generated_ = nullptr;
    QPushButton* btn_copy_ = nullptr;
    QCheckBox* var_must_change_ = nullptr;
    QCheckBox* var_unlock_ = nullptr;
};

}  // namespace tavimor
