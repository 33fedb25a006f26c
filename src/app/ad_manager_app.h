#pragma once
// The application object: owns the main window, every input field, the
// loaded settings and the state of the run. Each feature is one of its
// operations; they are spread over one source file per feature area.
#include <QImage>
#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/app_paths.h"
#include "app/platform.h"
#include "directory/directory_connection.h"
#include "storage/audit_log.h"

class QLabel;
class QLineEdit;
class QMainWindow;
class QPushButton;
class QTabWidget;
class QVBoxLayout;
class QWidget;

namespace tavimor {

class Dialogs;

// What the application needs from outside; tests pass their own.
struct AppServices {
    Dialogs* dialogs = nullptr;  // not owned
    const Clock* clock = nullptr;  // not owned
    AppPaths paths;
    std::function<void(const QString& url)> open_web_address;
};

class ADManagerApp : public QObject {
    Q_OBJECT
public:
    static inline const QString APP_VERSION = "2.0.0";
    static inline const QString APP_NAME = "Tavimor";
    static inline const QString APP_TAGLINE = "Active Directory Management Tool";
    static inline const QString PUBLISHER_URL = "https://tavimor.org";
    static inline const QString APP_PUBLISHER = "Tavimor by " + PUBLISHER_URL;
    static inline const QString SAMPLE_BASE_DN = "DC=example,DC=com";
    static constexpr int IDLE_TIMEOUT_SECONDS = 7200;

    ADManagerApp(QMainWindow* root, AppServices services);
    ~ADManagerApp() override;

    // --- directory access ---
    // A bound connection, or nothing after the operation's error box was shown.
    std::unique_ptr<DirectoryConnection> _connect_ad();
    std::unique_ptr<DirectoryConnection> _connect_ad_secure();
    std::optional<std::string> _get_user_dn(DirectoryConnection& conn, const std::string& username);
    std::optional<std::string> _get_group_dn(DirectoryConnection& conn, const std::string& groupname);
    std::optional<std::string> _get_computer_dn(DirectoryConnection& conn, const std::string& computername);
    // The Base DN field, trimmed.
    std::string base_dn() const;

    // --- logs ---
    void _log_action(const QString& action, const QString& target, const QString& result);
    void _log_app_launch();
    void _debug_log(const QString& message);

    // --- state shared by the features ---
    QMainWindow* root = nullptr;
    QImage app_icon_img;
    QImage app_icon_small;
    std::filesystem::path key_file;
    std::filesystem::path config_file;
    std::optional<std::filesystem::path> log_share_folder;
    double last_activity = 0;

    QLineEdit* txt_server = nullptr;
    QLineEdit* txt_basedn = nullptr;
    QLineEdit* txt_admin = nullptr;
    QLineEdit* txt_password = nullptr;
    QTabWidget* notebook = nullptr;
    QWidget* tab_user_group = nullptr;
    QWidget* tab_computer = nullptr;
    QWidget* tab_helpdesk = nullptr;
    QWidget* tab_settings = nullptr;

    const AppPaths& paths() const { return services_.paths; }
    Dialogs& dialogs() const { return *services_.dialogs; }
    const Clock& clock() const { return *services_.clock; }

private:
    std::unique_ptr<DirectoryConnection> connect(Security security);
    void build_header(QVBoxLayout* outer);
    QWidget* build_footer();
    QWidget* build_connection_panel();
    void build_notebook(QVBoxLayout* outer);
    QLabel* make_link(const QString& text, std::function<void()> on_press);

    AppServices services_;
    AuditLog audit_;
};

}  // namespace tavimor
