/*
 * Builds the main window from the top down and joins its parts: the paths and clock go into the
 * log, the connection panel feeds the connector, and the connector, log, OU policy and pickers go
 * into the tab pages. The constructor's order matters, because later steps use members that
 * earlier ones fill, such as outer_, icon_small_, log_ and connector_. Tab pages are built late:
 * build_notebook stores one builder per tab and build_page runs it on first selection. After
 * start-up, control comes in through callbacks: tab changes, link presses, opened connections,
 * accessibility and idle expiry.
 */
#include "app/ad_manager_app.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "app/about_dialog.h"
#include "app/app_icon.h"
#include "app/connection_panel.h"
#include "app/idle_expiry.h"
#include "app/log_folder_prompt.h"
#include "app/switch_dc.h"
#include "features/accounts/bulk_group_panel.h"
#include "features/accounts/move_user_panel.h"
#include "features/accounts/new_user_panel.h"
#include "features/accounts/target_operations_panel.h"
#include "features/computers/bulk_computer_panel.h"
#include "features/computers/computer_operations_panel.h"
#include "features/lookups/computer_lookup_panel.h"
#include "features/lookups/group_lookup_panel.h"
#include "features/lookups/locked_out_panel.h"
#include "features/lookups/user_lookup_panel.h"
#include "run/connector.h"
#include "run/operation_context.h"
#include "storage/audit_settings.h"
#include "storage/connection_profile.h"
#include "storage/dn_match.h"
#include "storage/operation_log.h"
#include "storage/ou_policy.h"
#include "ui/pickers/pickers.h"
#include "ui/settings/settings_tab.h"
#include "widgets/dialogs.h"
#include "widgets/form_parts.h"
#include "widgets/link_label.h"
#include "widgets/secret_clipboard.h"
#include "widgets/styles.h"

namespace tavimor {

namespace {

// Shrinks by picking pixels, with no blending. The size is rounded up so that a remainder still
// gets a pixel: a width of 48 gives 50 / 3 = 16, and 49 gives 51 / 3 = 17, whose last column reads
// source x = 48, still inside the image. A null image gives 0 by 0 and the loops do not run.
QImage every_third_pixel(const QImage& image) {
    const int w = (image.width() + 2) / 3, h = (image.height() + 2) / 3;
    QImage small(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) small.setPixel(x, y, image.pixel(x * 3, y * 3));
    return small;
}

// The parent given here is provisional: adding the link to a layout hands it to the widget that
// owns the layout.
QLabel* make_link(QWidget* parent, const QString& text, std::function<void()> on_press) {
    auto* link = new LinkLabel(text, std::move(on_press), parent);
    QFont font = style::ui_font(8);
    font.setUnderline(true);
    link->setFont(font);
    link->setStyleSheet("color: " + style::LINK_BLUE + ";");
    link->setCursor(Qt::PointingHandCursor);
    link->setAlignment(Qt::AlignCenter);
    return link;
}

}  // namespace

// Tells when an accessibility client becomes active (at once when one already is).
class AccessibilityWatch : public QAccessible::ActivationObserver {
public:
    // The observer is installed before the state is asked, so an activation between the two steps
    // is not missed. The callback may therefore run inside this constructor, before the caller has
    // stored the object, and it may run again later. It must stand both; build_every_page does,
    // since it skips pages already built.
    explicit AccessibilityWatch(std::function<void()> on_active) : on_active_(std::move(on_active)) {
        QAccessible::installActivationObserver(this);
        if (QAccessible::isActive()) on_active_();
    }
    // Qt keeps a bare pointer to the observer, so it has to be taken back before the object goes.
    ~AccessibilityWatch() override { QAccessible::removeActivationObserver(this); }
    void accessibilityActiveChanged(bool active) override {
        // Deactivation is ignored: pages once built stay built.
        if (active) on_active_();
    }

private:
    std::function<void()> on_active_;
};

// The services argument is moved from in the initializer list, so the body has to read services_
// and not services.
ADManagerApp::ADManagerApp(QMainWindow* root, AppServices services) : root_(root), services_(std::move(services)) {
    // Connections open again after an earlier window quit (only tests make a second window).
    DirectoryConnection::end_abort();
    // Defaults fill just the functions the caller left empty, so that later code can call both
    // without checking.
    if (!services_.program_file) services_.program_file = [] { return platform::program_path(); };
    if (!services_.open_web_address)
        services_.open_web_address = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
    // A reference into the services_ member and not into the argument, so it stays good for the
    // whole constructor.
    const AppPaths& paths = services_.paths;
    Dialogs& dialogs = *services_.dialogs;
    // Made before the panels, connector and log folder prompt, which are all handed a reference to
    // it.
    log_ = std::make_unique<OperationLog>(
        LogFiles{paths.local_fallback_log, paths.local_fallback_action_log, paths.debug_log_file}, *services_.clock);
    log_->set_system_log(load_system_log_setting(paths.audit_settings_file));
    log_folder_ = std::make_unique<LogFolderPrompt>(root_, dialogs, *log_, services_.paths);

    // 1. The main window.
    root_->setWindowTitle(APP_NAME + " \u2014 " + APP_TAGLINE);
    root_->resize(1035, 1035);
    root_->setMinimumSize(700, 480);

    // 2. Application-wide button defaults, before any widget exists.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) style::apply_application_defaults(*app);

    // 3. The icon, for this window and every later one.
    // Read as the PNG it is: asked to guess, Qt would load every image format plugin to look at it first.
    QByteArray icon_png = QByteArray::fromBase64(APP_ICON_B64);
    // The buffer works on icon_png itself without copying it, so the byte array must outlive the
    // reader.
    QBuffer icon_data(&icon_png);
    QImageReader icon_reader(&icon_data, "PNG");
    icon_reader.setAutoDetectImageFormat(false);
    icon_ = icon_reader.read();
    // Has to be ready before build_header, which shows it; the About dialog gets the same small
    // image.
    icon_small_ = every_third_pixel(icon_);
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon_)));

    auto* central = new QWidget(root_);
    central->setObjectName("central");
    // The window's one column. The parts are added in the order they appear: header, connection
    // panel, notebook, footer.
    outer_ = new QVBoxLayout(central);
    outer_->setContentsMargins(0, 0, 0, 0);
    outer_->setSpacing(0);
    root_->setCentralWidget(central);

    // 4. Header band.
    build_header();

    // 5. The profile files, copied from older places first.
    const auto key_file = paths.data_dir / "secret.key";
    const auto config_file = paths.data_dir / "config.enc";
    for (const auto& line : paths.load_notes) log_->debug(QString::fromStdString(line));
    // Shared by both migrations below, which have to be done before open_key looks for the key in
    // the data folder.
    const auto debug = [this](const std::string& line) { log_->debug(QString::fromStdString(line)); };
    migrate_legacy_file("secret.key", key_file, true, debug);
    migrate_legacy_file("config.enc", config_file, true, debug);
    profile_ = std::make_unique<ProfileStore>(key_file, config_file);

    // 6. The key of the saved connection profile.
    if (const auto opened = profile_->open_key(); !opened.ok()) {
        // Without a usable key nothing is loaded or saved; the files stay as they are.
        dialogs.show_warning(
            root_, "Warning",
            QString("The key for saved credentials could not be used:\n%1\n\n%2\n\nSaved credentials will not be "
                    "loaded or saved until the key file is restored or removed and %3 is restarted.")
                .arg(QString::fromStdString(key_file.string()), opened.error, APP_NAME));
    }

    // 7, 8. Footer and connection panel; the footer sits at the bottom edge and
    // stays in view when the window is made small.
    build_footer();
    // The main window is passed twice: as the parent widget and as the window the panel's message
    // boxes belong to.
    connection_panel_ = new ConnectionPanel(root_, root_, dialogs, *log_, *profile_, paths.connection_settings_file);
    outer_->addWidget(connection_panel_);
    // The connector gets a function instead of a copy of the settings, so each call reads the
    // fields as they stand at that moment. An edited server name or a password cleared by expiry
    // counts from the next call on.
    connector_ = std::make_unique<Connector>([panel = connection_panel_] { return panel->settings(); }, dialogs, root_);
    // Keeps the panel's two status lines in step with the connection that was just opened. The
    // domain controller line is hidden when dc_choice::in_use gives nothing for this session's
    // key.
    connector_->on_opened([this](const DirectorySession& session, const DirectoryConnection& conn) {
        connection_panel_->show_protection(conn.protection());
        connection_panel_->show_domain_controller(dc_choice::in_use(session.dc_key()));
        log_->debug("Connected to domain controller " + QString::fromStdString(conn.host()));
    });
    connect(connection_panel_, &ConnectionPanel::switch_dc_requested, this,
            [this] { switch_domain_controller(root_, *services_.dialogs, *connector_, *connection_panel_); });

    // 9. The OU settings, before the tabs whose check boxes start from them.
    policy_ = std::make_unique<OuPolicy>(paths.ou_restrictions_file, paths.favorite_ous_file);
    // Two separate results are shown to the operator: text about a file that could not be read
    // comes back from load, while the notice about entries left out is asked for afterwards.
    // Either may be empty, and then no dialog appears.
    const QString unreadable = policy_->load([this](const QString& message) { log_->debug(message); });
    if (!unreadable.isEmpty()) dialogs.show_warning(root_, "Settings File Unreadable", unreadable);
    if (!policy_->left_out_notice().isEmpty())
        dialogs.show_warning(root_, INVALID_DN_TITLE, policy_->left_out_notice());
    // Needs the connector and the loaded policy, and must exist before build_notebook, because the
    // first page is built there and its panels take the pickers.
    pickers_ = new Pickers(root_, dialogs, *connector_, *policy_);

    // 10. The notebook with its four tabs.
    build_notebook();
    // The footer was created before the connection panel but enters the layout here, after the
    // notebook, which puts it at the bottom edge.
    outer_->addWidget(footer_);

    // 12. The saved connection profile replaces the sample Base DN.
    connection_panel_->load_saved_profile();

    // 13. The shared log folder; on the first run the operator is asked for it.
    log_folder_->ensure_location();

    // 14. One usage-log row for this launch, into the folder just settled.
    log_->app_launch();

    // 15. The idle check.
    idle_expiry_ = new IdleExpiry(this, *services_.clock, [this] { expire_session(); });
}

// Defined here because the header just declares the classes held by unique_ptr, and destroying
// them needs their full definitions. Members go in reverse order of declaration, so the
// accessibility observer is removed before the page builders it would call, and the log outlives
// the connector, profile and policy.
ADManagerApp::~ADManagerApp() = default;

void ADManagerApp::build_header() {
    auto* header = new QFrame(root_);
    header->setObjectName("header_band");
    header->setAutoFillBackground(true);
    // The selector names this one frame, so the background rule does not spread to the labels
    // inside it.
    header->setStyleSheet("#header_band { background-color: " + style::NAVY + "; }");
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(15, 10, 0, 10);
    row->setSpacing(10);

    auto* icon = new QLabel(header);
    icon->setObjectName("header_icon");
    icon->setPixmap(QPixmap::fromImage(icon_small_));
    row->addWidget(icon);

    auto* titles = new QVBoxLayout();
    titles->setSpacing(0);
    auto* name = new QLabel(APP_NAME, header);
    name->setObjectName("header_title");
    name->setFont(style::ui_font(14, true));
    name->setStyleSheet("color: white; background: transparent;");
    auto* tagline = new QLabel(APP_TAGLINE, header);
    tagline->setObjectName("header_tagline");
    tagline->setFont(style::ui_font(9));
    tagline->setStyleSheet("color: " + style::HEADER_SUBTITLE + "; background: transparent;");
    titles->addWidget(name);
    titles->addWidget(tagline);
    row->addLayout(titles);
    // Takes up the spare width, which keeps the icon and titles at the left.
    row->addStretch(1);
    outer_->addWidget(header);
}

// Creates the footer without placing it; the constructor adds it to outer_ after the notebook.
void ADManagerApp::build_footer() {
    footer_ = new QWidget(root_);
    footer_->setObjectName("footer");
    auto* column = new QVBoxLayout(footer_);
    column->setContentsMargins(0, 4, 0, 8);
    column->setSpacing(0);
    // The function is looked up in services_ when the link is pressed, so a replacement passed in
    // by a test is what gets called.
    auto* publisher = make_link(root_, APP_PUBLISHER, [this] { services_.open_web_address(PUBLISHER_URL); });
    publisher->setObjectName("lbl_publisher");
    auto* about = make_link(root_, "About / Verify Integrity", [this] { show_about(); });
    about->setObjectName("lbl_about");
    column->addWidget(publisher);
    column->addWidget(about);
}

// Creates the tabs empty and stores their builders. The position in page_builders_ is the tab's
// index, so tabs and builders must be added in the same order: 0 user and group, 1 computer, 2
// helpdesk, 3 settings. A tab put in between also needs its builder at that place, and the fixed
// index of the Settings page has to move with it.
void ADManagerApp::build_notebook() {
    auto* holder = new QWidget(root_);
    auto* holder_layout = new QVBoxLayout(holder);
    holder_layout->setContentsMargins(15, 5, 15, 5);
    auto* notebook = new QTabWidget(holder);
    notebook_ = notebook;
    notebook->setObjectName("notebook");
    // The notebook gives up space first when the window is made small.
    notebook->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);

    // Captures by reference, which is fine because it is called just within this method. The page
    // builders run later and capture by value for that reason.
    auto make_tab = [&](const QString& title, const char* name) {
        auto* tab = new QWidget(notebook);
        tab->setObjectName(name);
        auto* layout = new QVBoxLayout(tab);
        layout->setContentsMargins(10, 10, 10, 10);
        layout->setSpacing(0);
        layout->addStretch(1);  // panels are inserted above it, stacked from the top
        notebook->addTab(tab, title);
        return tab;
    };
    // A doubled ampersand shows one "&" instead of marking a mnemonic.
    QWidget* user_group = make_tab(" User && Group ", "tab_user_group");
    QWidget* computer = make_tab(" Computer ", "tab_computer");
    QWidget* helpdesk = make_tab(" Helpdesk ", "tab_helpdesk");
    // Stands in for the Settings tab until it is first selected.
    notebook->addTab(new QWidget(notebook), " Settings ");

    // A local that is gone when this method returns, so each builder that needs it keeps its own
    // copy. The connector and the log must exist by now.
    const OperationContext context{root_, *services_.dialogs, *connector_, *log_};
    page_builders_.push_back([this, context, user_group] {
        Pickers& pickers = *pickers_;
        const OuPolicy& policy = *policy_;
        // Kept in a variable because the move panel asks it for the username through a function,
        // and so sees what is typed there at the time of asking.
        auto* target = new TargetOperationsPanel(user_group, context, policy, pickers);
        form::add_panel_to_tab(user_group, target, 0, 10);
        form::add_panel_to_tab(
            user_group,
            new MoveUserPanel(user_group, context, policy, pickers, [target] { return target->username(); }), 0, 0);
        form::add_panel_to_tab(user_group, new GroupLookupPanel(user_group, context, pickers), 14, 10);
        form::add_panel_to_tab(user_group, new BulkGroupPanel(user_group, context, pickers), 0, 0);
    });
    page_builders_.push_back([this, context, computer] {
        Pickers& pickers = *pickers_;
        const OuPolicy& policy = *policy_;
        // The bulk panel reads its destination OU from this panel in the same way, at the moment
        // it asks.
        auto* computer_ops = new ComputerOperationsPanel(computer, context, policy, pickers);
        form::add_panel_to_tab(computer, computer_ops, 0, 10);
        form::add_panel_to_tab(computer,
                               new BulkComputerPanel(computer, context, policy, pickers,
                                                     [computer_ops] { return computer_ops->destination_ou(); }),
                               10, 0);
    });
    page_builders_.push_back([this, context, helpdesk] {
        const OuPolicy& policy = *policy_;
        form::add_panel_to_tab(helpdesk, new UserLookupPanel(helpdesk, context), 0, 10);
        form::add_panel_to_tab(helpdesk, new ComputerLookupPanel(helpdesk, context), 0, 10);
        form::add_panel_to_tab(helpdesk, new LockedOutPanel(helpdesk, context, policy), 0, 10);
        form::add_panel_to_tab(helpdesk, new NewUserPanel(helpdesk, context, policy, *pickers_), 0, 0);
    });
    page_builders_.push_back([this, notebook] {
        // The Settings tab is a page of its own: it takes the stand-in's place.
        const int index = 3;
        QWidget* stand_in = notebook->widget(index);
        // False when every page is built for a screen reader while another tab is open; the
        // operator's selected tab is then left alone.
        const bool current = notebook->currentIndex() == index;
        auto* settings = new SettingsTab(notebook, root_, *services_.dialogs, *policy_, *pickers_, *log_,
                                         services_.paths.audit_settings_file);
        // Inserting and removing tabs can change the current index, and the signal for it would
        // call build_page while this page is still being put in place.
        const QSignalBlocker quiet(notebook);
        notebook->insertTab(index, settings, " Settings ");
        // Takes the tab away but does not delete its widget, hence the deleteLater below.
        notebook->removeTab(index + 1);
        if (current) notebook->setCurrentIndex(index);
        stand_in->deleteLater();
    });

    holder_layout->addWidget(notebook);
    // The stretch factor gives the notebook the extra height when the window grows.
    outer_->addWidget(holder, 1);

    connect(notebook, &QTabWidget::currentChanged, this, [this](int index) { build_page(index); });
    // The first addTab already selected tab 0, before the signal was connected, so that page has
    // to be built by hand.
    build_page(notebook->currentIndex());
    // A screen reader reads the whole window, hidden tabs included.
    accessibility_ = std::make_unique<AccessibilityWatch>([this] { build_every_page(); });
}

// Builds a page at most once. An index of -1, which the notebook reports when no tab is selected,
// an index past the builders and an already built page all do nothing.
void ADManagerApp::build_page(int index) {
    if (index < 0 || index >= static_cast<int>(page_builders_.size()) || !page_builders_[index]) return;
    // Taken out first: building the Settings page changes the notebook.
    const std::function<void()> build = std::move(page_builders_[index]);
    // A moved-from std::function may still hold something, so it is emptied explicitly; the check
    // above relies on that to tell built pages.
    page_builders_[index] = nullptr;
    build();
}

// Goes by index through build_page, so pages already opened are skipped and a repeated call does
// nothing.
void ADManagerApp::build_every_page() {
    for (int i = 0; i < static_cast<int>(page_builders_.size()); ++i) build_page(i);
}

// The program file and the shared folder are asked for on each opening, so a log folder changed
// since the last time shows up.
void ADManagerApp::show_about() {
    AboutInfo info{APP_NAME,
                   APP_TAGLINE,
                   APP_VERSION,
                   APP_PUBLISHER,
                   icon_small_,
                   services_.program_file(),
                   log_->share_folder(),
                   [this] { services_.open_web_address(PUBLISHER_URL); },
                   [this] { log_folder_->ask(false); }};
    AboutDialog::open_for(root_, info);
}

void ADManagerApp::expire_session() {
    // A secret shown or copied earlier goes with the password.
    close_secret_windows();
    // Done whether or not a password is typed, since a secret may have been copied while the
    // password field was empty.
    clear_secret_from_clipboard();
    // The warning appears just when there was a password to remove. With an empty field, as is
    // usual with a Kerberos ticket, the expiry passes without a message.
    if (connection_panel_->clear_password())
        services_.dialogs->show_warning(
            root_, "Session Expired",
            "No activity detected for 2 hours. Please re-enter the admin password to continue.");
}

}  // namespace tavimor
