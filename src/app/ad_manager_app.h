#pragma once
// The application: builds the main window, its panels and dialogs, and wires
// them to the parts they use (connections, OU policy, operation log,
// dialogs, pickers).
#include <QImage>
#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/app_paths.h"
#include "platform/platform.h"

class QMainWindow;

namespace tavimor {

class AccessibilityWatch;
class Connector;
class ConnectionPanel;
class Dialogs;
class IdleExpiry;
class LogFolderPrompt;
class OperationLog;
class OuPolicy;
class Pickers;
class ProfileStore;

// What the application needs from outside; tests pass their own.
struct AppServices {
    Dialogs* dialogs = nullptr;    // not owned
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

    ADManagerApp(QMainWindow* root, AppServices services);
    ~ADManagerApp() override;

    // The tabs' pages are built when a tab is first selected: the window
    // shows sooner and holds only what has been looked at. This builds every
    // page not built yet, as selecting each tab in turn would; it happens by
    // itself when an accessibility client (a screen reader) is active, so
    // that the whole window can be read.
    void build_every_page();

private:
    void build_header();
    void build_footer();
    void build_notebook();
    void build_page(int index);
    void show_about();
    void expire_session();

    QMainWindow* root_;
    AppServices services_;
    QImage icon_;
    QImage icon_small_;
    std::unique_ptr<OperationLog> log_;
    std::unique_ptr<LogFolderPrompt> log_folder_;
    std::unique_ptr<OuPolicy> policy_;
    std::unique_ptr<ProfileStore> profile_;
    std::unique_ptr<Connector> connector_;
    ConnectionPanel* connection_panel_ = nullptr;
    Pickers* pickers_ = nullptr;
    IdleExpiry* idle_expiry_ = nullptr;
    class QTabWidget* notebook_ = nullptr;
    // Per tab, what builds its page; empty once built.
    std::vector<std::function<void()>> page_builders_;
    std::unique_ptr<AccessibilityWatch> accessibility_;
    class QVBoxLayout* outer_ = nullptr;
    class QWidget* footer_ = nullptr;
};

}  // namespace tavimor
