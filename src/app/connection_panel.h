#pragma once
// The " AD Connection Settings " panel: the four connection fields and
// "Save Credentials Securely", with the saved profile loaded at start-up.
#include <QWidget>
#include <filesystem>
#include <optional>

#include "directory/session.h"
#include "storage/connection_profile.h"

class QLineEdit;

namespace tavimor {

class Dialogs;
class OperationLog;

class ConnectionPanel : public QWidget {
    Q_OBJECT
public:
    // `options_file` keeps the Kerberos and unencrypted-connection choices.
    ConnectionPanel(QWidget* parent, QWidget* window, Dialogs& dialogs, OperationLog& log, ProfileStore& profile,
                    std::filesystem::path options_file);
    // The password goes with the panel, and so do the tickets got from it.
    ~ConnectionPanel() override;

    // The fields as they are now: trimmed, the password exactly as typed.
    ConnectionSettings settings() const;
    // Fills the fields from the saved profile, when there is one.
    void load_saved_profile();
    // Clears the admin password (and drops the Kerberos ticket got from it);
    // false when it was empty already.
    bool clear_password();
    // Shows how the last connection was protected.
    void show_protection(Protection protection);
    // Shows the domain controller that the work goes to, when the server
    // field names a domain (nothing: the line is hidden).
    void show_domain_controller(const std::optional<dc_choice::InUse>& in_use);
    // Puts a domain controller's name in the server field.
    void set_server(const std::string& host);

signals:
    // "Switch DC..." was pressed.
    void switch_dc_requested();

private:
    void save_profile();
    // Saves the two connection choices and shows what they mean for the fields.
    void on_options_changed();
    void show_options();

    QWidget* window_;
    Dialogs& dialogs_;
    OperationLog& log_;
    ProfileStore& profile_;
    QLineEdit* txt_server_ = nullptr;
    QLineEdit* txt_basedn_ = nullptr;
    QLineEdit* txt_admin_ = nullptr;
    QLineEdit* txt_password_ = nullptr;
    std::filesystem::path options_file_;
    ConnectOptions options_;
    class QCheckBox* var_use_kerberos_ = nullptr;
    class QCheckBox* var_allow_unencrypted_ = nullptr;
    class QLabel* lbl_unencrypted_ = nullptr;
    class QLabel* lbl_protection_ = nullptr;
    class QLabel* lbl_dc_ = nullptr;
};

}  // namespace tavimor
