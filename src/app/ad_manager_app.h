#pragma once
// The application object: owns the main window, every input field, the
// loaded settings and the state of the run. Each feature is one of its
// operations; they are spread over one source file per feature area.
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/app_paths.h"
#include "platform/platform.h"
#include "directory/directory_connection.h"
#include "directory/lookup_records.h"
#include "storage/audit_log.h"
#include "storage/fernet.h"
#include "storage/ou_settings.h"

class QCheckBox;
class QDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMainWindow;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;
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
    // The running program file, whose hash the About dialog shows.
    std::function<std::optional<std::filesystem::path>()> program_file;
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

    // --- saved connection profile ---
    std::string key;
    std::optional<Fernet> cipher;  // nothing when the key file could not be used
    void _init_encryption();
    void save_credentials();
    void load_credentials();

    // --- shared log folder ---
    void _ensure_log_location();
    void _prompt_for_log_folder(bool first_run = false);
    static bool _folder_is_writable(const QString& folder);

    // --- idle-session expiry ---
    QTimer* idle_timer = nullptr;
    void _reset_activity_timer();
    void _check_idle_timeout();
    void _expire_session();

    // --- About dialog ---
    void show_about();
    void _change_log_folder(QWidget* about_window);
    // SHA-256 of the running program file as lower-case hex, or the failure text.
    QString _program_file_hash() const;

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

    QLineEdit* txt_lookup_user = nullptr;
    QLineEdit* txt_lookup_computer = nullptr;
    QLineEdit* txt_group_lookup = nullptr;
    // Browse... beside txt_group_lookup; the group search picker connects to it.
    QPushButton* btn_browse_group_lookup = nullptr;
    QListWidget* lst_locked_accounts = nullptr;
    // Account names parallel to the lines of lst_locked_accounts.
    std::vector<QString> _locked_accounts_cache;

    void lookup_user();
    void _show_user_lookup_dialog(const QString& username, const UserInfo& info);
    void lookup_computer();
    void _show_computer_lookup_dialog(const QString& computername, const ComputerInfo& info);
    void lookup_group();
    void _show_group_members_dialog(const QString& groupname, const QString& description,
                                    const std::vector<QString>& members);
    void export_csv(const QString& groupname, const std::vector<QString>& members);
    void refresh_locked_accounts();
    void unlock_selected_locked_account();
    // Connects, searches the subtree of the Base DN and closes the connection.
    // Nothing when the connection failed (its box was shown); a search error is
    // shown as an error box and gives no entries.
    std::optional<std::vector<DirectoryEntry>> _lookup_search(const std::string& filter,
                                                              const std::vector<std::string>& attributes);
    // ===== end of helpdesk lookups =====

    // ===== Account administration (src/features/accounts) =====
    void _build_target_operations_panel(QWidget* tab);
    void _build_move_user_panel(QWidget* tab);
    void _build_bulk_group_panel(QWidget* tab);
    void _build_new_user_panel(QWidget* tab);

    // Target Operations and Move User panels (" User & Group " tab).
    QLineEdit* txt_user = nullptr;
    QLineEdit* txt_group = nullptr;
    QLineEdit* txt_user_dest_ou = nullptr;
    // Browse... and ★ buttons; the pickers and the favourites quick-pick connect them.
    QPushButton* btn_browse_user = nullptr;
    QPushButton* btn_browse_group = nullptr;
    QPushButton* btn_browse_user_dest_ou = nullptr;
    QPushButton* btn_fav_user_dest_ou = nullptr;
    void add_to_group();
    void remove_from_group();
    void unlock_account();
    void enable_account();
    void disable_account();
    void move_user();
    // Add or remove the user in txt_user to or from the group in txt_group.
    void _change_group_membership(bool add);
    // Enable (disable = false) or disable the account in txt_user, keeping every other flag.
    void _set_account_disabled(bool disable);

    // New User panel (" Helpdesk " tab).
    QLineEdit* txt_newuser_first = nullptr;
    QLineEdit* txt_newuser_last = nullptr;
    QLineEdit* txt_newuser_sam = nullptr;
    QLineEdit* txt_newuser_pw = nullptr;
    QLineEdit* txt_newuser_ou = nullptr;
    QCheckBox* var_newuser_must_change = nullptr;
    QPushButton* btn_browse_newuser_ou = nullptr;
    QPushButton* btn_fav_newuser_ou = nullptr;
    void create_new_user();

    // Bulk Group Membership panel (" User & Group " tab).
    QPlainTextEdit* txt_bulk_users = nullptr;
    QLineEdit* txt_bulk_target_group = nullptr;
    QPushButton* btn_browse_bulk_group = nullptr;
    // The typed names: trimmed, blanks and exact repeats dropped, in order of first appearance.
    std::vector<QString> _get_bulk_user_list() const;
    void bulk_add_to_group();
    void bulk_remove_from_group();
    void _bulk_change_group_membership(bool add);
    // ===== end of account administration =====

    // ===== Computer administration (src/features/computers) =====
    void _build_computer_operations_panel(QWidget* tab);
    void _build_bulk_computer_panel(QWidget* tab);
    QLineEdit* txt_computer = nullptr;
    QLineEdit* txt_dest_ou = nullptr;
    QPlainTextEdit* txt_bulk_computers = nullptr;
    // Made here for the pickers and the favourites quick-pick, which connect them.
    QPushButton* btn_browse_computer = nullptr;
    QPushButton* btn_browse_dest_ou = nullptr;
    QPushButton* btn_favorite_dest_ou = nullptr;
    QPushButton* btn_browse_add_bulk = nullptr;
    void move_computer();
    void delete_computer();
    void enable_computer();
    void disable_computer();
    void _toggle_computer_account(bool enable);
    // The bulk computer list as the operations see it (see parse_bulk_computer_list).
    QStringList _get_bulk_computer_list();
    void import_bulk_list();
    void clear_bulk_list();
    void bulk_move_computers();
    void bulk_delete_computers();
    void retrieve_laps_password();
    // Opens the LAPS password dialog (modal, deleted on close) and returns at once.
    QWidget* _show_laps_password(const QString& computername, const QString& password, const QString& source,
                                 const std::optional<QString>& expiration);
    // ===== end of computer administration =====

    // ===== Settings tab and pickers (src/ui) =====
    void _build_settings_tab(QWidget* tab);

    // Settings tab: the restriction switches and the three OU lists.
    QCheckBox* var_user_restrict = nullptr;
    QCheckBox* var_computer_restrict = nullptr;
    QListWidget* lst_user_ous = nullptr;
    QListWidget* lst_computer_ous = nullptr;
    QListWidget* lst_favorite_ous = nullptr;
    void _on_settings_changed();
    void _refresh_restriction_listboxes();
    void _refresh_favorites_listbox();
    // kind "user" is the Users & Groups list; anything else the computer list.
    void _add_restriction_ou(const QString& kind);
    void _remove_restriction_ou(const QString& kind);
    void _add_favorite_ou();
    void _remove_favorite_ou();
    // The ★ quick-pick: puts a favourite OU's DN into `target`.
    void _pick_favorite_ou(QLineEdit* target);

    // Search pickers; the picked name goes into `target` (for groups, txt_group when none).
    void browse_users(QLineEdit* target);
    void browse_groups(QLineEdit* target = nullptr);
    // Workstation picker. Single mode fills `single_target` (txt_computer when
    // none); bulk mode appends to `bulk_list` (txt_bulk_computers when none).
    void browse_workstations(bool bulk_mode = false, QLineEdit* single_target = nullptr,
                             QPlainTextEdit* bulk_list = nullptr);
    // OU tree picker over `roots`: fills `target`, or calls `on_pick` with (DN, label) when given.
    void _browse_ou_picker(QLineEdit* target, const std::vector<OuRef>& roots,
                           std::function<void(const QString& dn, const QString& label)> on_pick = {});
    // Destination OU pickers, roots per the governing restriction; the default
    // target is the panel's own field.
    void browse_ou_for_user(QLineEdit* target = nullptr);
    void browse_ou_for_newuser(QLineEdit* target = nullptr);
    void browse_ou_destination(QLineEdit* target = nullptr);
    // A light "Browse..." button (or any text) `chars` wide calling `on_press`,
    // for the panels that put one beside a field; the caller places it.
    QPushButton* _add_browse_button(QWidget* parent, std::function<void()> on_press,
                                    const QString& text = "Browse...", int chars = 9);
    // A primary "★" button two characters wide that opens the quick-pick for `target`.
    QPushButton* _add_favorite_button(QWidget* parent, QLineEdit* target);
    // Connects the panels' Browse... and ★ buttons that exist (null ones are skipped).
    void _connect_picker_buttons();
    // The picker window open now (search, workstation, OU tree or favourites), or null.
    QDialog* picker_window = nullptr;
    // ===== end of settings tab and pickers =====

    const AppPaths& paths() const { return services_.paths; }
    Dialogs& dialogs() const { return *services_.dialogs; }
    const Clock& clock() const { return *services_.clock; }

private:
    std::unique_ptr<DirectoryConnection> open_connection(Security security);
    void build_header(QVBoxLayout* outer);
    QWidget* build_footer();
    QWidget* build_connection_panel();
    void build_notebook(QVBoxLayout* outer);
    void start_idle_check();
    QLabel* make_link(const QString& text, std::function<void()> on_press);

    AppServices services_;
    AuditLog audit_;
};

}  // namespace tavimor
