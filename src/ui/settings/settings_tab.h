#pragma once
// The Settings tab: the OU restrictions, the favourite OUs and the system-log
// choice, saved at every change.
#include <QWidget>
#include <filesystem>
#include <vector>

#include "storage/ou_settings.h"

class QCheckBox;
class QListWidget;

namespace tavimor {

class Dialogs;
class OperationLog;
class OuPolicy;
class Pickers;

class SettingsTab : public QWidget {
    Q_OBJECT
public:
    SettingsTab(QWidget* parent, QWidget* window, Dialogs& dialogs, OuPolicy& policy, Pickers& pickers,
                OperationLog& log, std::filesystem::path audit_settings_file);

private:
    void on_settings_changed();
    void on_system_log_changed(bool on);
    void refresh_restriction_lists();
    void refresh_favorites_list();
    std::vector<OuRef>& allowed_ous(bool users);
    void add_restriction_ou(bool users);
    void remove_restriction_ou(bool users);
    void add_favorite_ou();
    void remove_favorite_ou();
    // The "Invalid DN" box for a picked DN that holds a control character: such an OU is not added.
    bool refuse_control_characters(const QString& dn);
    // Save a settings file; an error box when that fails.
    void save_restrictions();
    void save_favorites();

    QWidget* window_;
    Dialogs& dialogs_;
    OuPolicy& policy_;
    Pickers& pickers_;
    OperationLog& log_;
    std::filesystem::path audit_settings_file_;
    QCheckBox* var_user_restrict_ = nullptr;
    QCheckBox* var_computer_restrict_ = nullptr;
    QListWidget* lst_user_ous_ = nullptr;
    QListWidget* lst_computer_ous_ = nullptr;
    QListWidget* lst_favorite_ous_ = nullptr;
    QCheckBox* var_system_log_ = nullptr;
};

}  // namespace tavimor
