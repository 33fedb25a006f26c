#pragma once
// The " AD Connection Settings " panel: the four connection fields and
// "Save Credentials Securely", with the saved profile loaded at start-up.
#include <QWidget>

#include "directory/session.h"
#include "storage/connection_profile.h"

class QLineEdit;

namespace tavimor {

class Dialogs;
class OperationLog;

class ConnectionPanel : public QWidget {
    Q_OBJECT
public:
    ConnectionPanel(QWidget* parent, QWidget* window, Dialogs& dialogs, OperationLog& log, ProfileStore& profile);

    // The fields as they are now: trimmed, the password exactly as typed.
    ConnectionSettings settings() const;
    // Fills the fields from the saved profile, when there is one.
    void load_saved_profile();
    // Clears the admin password; false when it was empty already.
    bool clear_password();

private:
    void save_profile();

    QWidget* window_;
    Dialogs& dialogs_;
    OperationLog& log_;
    ProfileStore& profile_;
    QLineEdit* txt_server_ = nullptr;
    QLineEdit* txt_basedn_ = nullptr;
    QLineEdit* txt_admin_ = nullptr;
    QLineEdit* txt_password_ = nullptr;
};

}  // namespace tavimor
