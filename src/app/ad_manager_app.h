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
#include "storage/ou_settings.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPushButton;
class QTabWidget;
class QVBoxLayout;
class QWidget;

namespace tavimor {

class Dialogs;

// One line of a bulk run: the object name as listed and its status text
// ("ADDED", "REMOVED", "MOVED", "DELETED", "NOT FOUND", "FAILED: {result}", "ERROR: {e}").
struct BulkResult {
    QString name;
    QString status;
};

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

    // --- OU restriction and favourite settings ---
    bool user_restriction_enabled = false;
    std::vector<OuRef> user_allowed_ous;
    bool computer_restriction_enabled = false;
    std::vector<OuRef> computer_allowed_ous;
    std::vector<OuRef> favorite_ous;
    void _load_ou_restrictions();
    void _load_favorite_ous();
    void _save_ou_restrictions();
    void _save_favorite_ous();
    static bool _is_within_any_ou(const QString& dn, const std::vector<OuRef>& allowed_ous);
    static QString _allowed_ou_list_text(const std::vector<OuRef>& allowed_ous);
    // A one-entry list for the Base DN, or nothing after the "Enter a Base DN first." warning.
    std::optional<std::vector<OuRef>> _current_domain_scope();

    // --- dialogs that several features share ---
    // Modal list of several matches; the chosen entry, or nothing.
    std::optional<DirectoryEntry> _pick_from_multiple_entries(
        const std::vector<DirectoryEntry>& entries, const QString& title,
        const std::function<QString(const DirectoryEntry&)>& describe);
    // The results window of a bulk run; not modal, returns at once.
    QWidget* _show_results_log(const QString& title, const std::vector<BulkResult>& results);
    void _copy_to_clipboard(const QString& text);
    // One "label: value" line of a lookup dialog.
    void _add_detail_row(QWidget* parent, const QString& label, const QString& value, const QString& color = {});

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

    // A titled panel inserted into `tab` below the panels already there.
    QGroupBox* _add_panel(QWidget* tab, const QString& title, int space_above, int space_below);

    // ===== Helpdesk lookups (src/features/lookups) =====
    void _build_user_lookup_panel(QWidget* tab);
    void _build_computer_lookup_panel(QWidget* tab);
    void _build_group_lookup_panel(QWidget* tab);
    void _build_locked_out_panel(QWidget* tab);
    // ===== end of helpdesk lookups =====

    // ===== Account administration (src/features/accounts) =====
    void _build_target_operations_panel(QWidget* tab);
    void _build_move_user_panel(QWidget* tab);
    void _build_bulk_group_panel(QWidget* tab);
    void _build_new_user_panel(QWidget* tab);
    // ===== end of account administration =====

    // ===== Computer administration (src/features/computers) =====
    void _build_computer_operations_panel(QWidget* tab);
    void _build_bulk_computer_panel(QWidget* tab);
    // ===== end of computer administration =====

    // ===== Settings tab and pickers (src/ui) =====
    void _build_settings_tab(QWidget* tab);
    // ===== end of settings tab and pickers =====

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
