#include "app/ad_manager_app.h"

#include <QApplication>
#include <QByteArray>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "app/app_icon.h"
#include "widgets/dialogs.h"
#include "widgets/styles.h"

namespace tavimor {

namespace {

// A label that acts on a press of the first mouse button (the footer and About links).
class LinkLabel : public QLabel {
public:
    LinkLabel(const QString& text, std::function<void()> on_press, QWidget* parent)
        : QLabel(text, parent), on_press_(std::move(on_press)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && on_press_) on_press_();
        QLabel::mousePressEvent(event);
    }

private:
    std::function<void()> on_press_;
};

QImage every_third_pixel(const QImage& image) {
    const int w = (image.width() + 2) / 3, h = (image.height() + 2) / 3;
    QImage small(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) small.setPixel(x, y, image.pixel(x * 3, y * 3));
    return small;
}

}  // namespace

ADManagerApp::ADManagerApp(QMainWindow* root_window, AppServices services)
    : root(root_window),
      services_(std::move(services)),
      audit_(LogFiles{services_.paths.LOCAL_FALLBACK_LOG, services_.paths.LOCAL_FALLBACK_ACTION_LOG,
                      services_.paths.DEBUG_LOG_FILE},
             *services_.clock) {
    if (!services_.program_file) services_.program_file = [] { return platform::program_path(); };
    if (!services_.open_web_address)
        services_.open_web_address = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };

    // 1. The main window.
    root->setWindowTitle(APP_NAME + " \u2014 " + APP_TAGLINE);
    root->resize(1035, 1035);
    root->setMinimumSize(700, 480);

    // 2. Application-wide button defaults, before any widget exists.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) style::apply_application_defaults(*app);

    // 3. The icon, for this window and every later one.
    app_icon_img.loadFromData(QByteArray::fromBase64(APP_ICON_B64), "PNG");
    app_icon_small = every_third_pixel(app_icon_img);
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(app_icon_img)));

    auto* central = new QWidget(root);
    central->setObjectName("central");
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    root->setCentralWidget(central);

    // 4. Header band.
    build_header(outer);

    // 5. The profile files, copied from older places first.
    key_file = paths().data_dir / "secret.key";
    config_file = paths().data_dir / "config.enc";
    migrate_legacy_file("secret.key", key_file);
    migrate_legacy_file("config.enc", config_file);

    // 6. The key of the saved connection profile.
    _init_encryption();

    // 7, 8. Footer and connection panel; the footer sits at the bottom edge and
    // stays in view when the window is made small.
    QWidget* footer = build_footer();
    outer->addWidget(build_connection_panel());

    // 9. The OU settings, before the tabs whose check boxes start from them.
    _load_ou_restrictions();
    _load_favorite_ous();

    // 10. The notebook with its four tabs.
    build_notebook(outer);
    outer->addWidget(footer);

    // 12. The saved connection profile replaces the sample Base DN.
    load_credentials();

    // 13. The shared log folder; on the first run the operator is asked for it.
    _ensure_log_location();

    // 14. One usage-log row for this launch, into the folder just settled.
    _log_app_launch();

    // 15. The idle check.
    start_idle_check();
}

ADManagerApp::~ADManagerApp() = default;

QLabel* ADManagerApp::make_link(const QString& text, std::function<void()> on_press) {
    auto* link = new LinkLabel(text, std::move(on_press), root);
    QFont font = style::ui_font(8);
    font.setUnderline(true);
    link->setFont(font);
    link->setStyleSheet("color: " + style::LINK_BLUE + ";");
    link->setCursor(Qt::PointingHandCursor);
    link->setAlignment(Qt::AlignCenter);
    return link;
}

void ADManagerApp::build_header(QVBoxLayout* outer) {
    auto* header = new QFrame(root);
    header->setObjectName("header_band");
    header->setAutoFillBackground(true);
    header->setStyleSheet("#header_band { background-color: " + style::NAVY + "; }");
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(15, 10, 0, 10);
    row->setSpacing(10);

    auto* icon = new QLabel(header);
    icon->setObjectName("header_icon");
    icon->setPixmap(QPixmap::fromImage(app_icon_small));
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
    row->addStretch(1);
    outer->addWidget(header);
}

QWidget* ADManagerApp::build_footer() {
    auto* footer = new QWidget(root);
    footer->setObjectName("footer");
    auto* column = new QVBoxLayout(footer);
    column->setContentsMargins(0, 4, 0, 8);
    column->setSpacing(0);
    auto* publisher = make_link(APP_PUBLISHER, [this] { services_.open_web_address(PUBLISHER_URL); });
    publisher->setObjectName("lbl_publisher");
    auto* about = make_link("About / Verify Integrity", [this] { show_about(); });
    about->setObjectName("lbl_about");
    column->addWidget(publisher);
    column->addWidget(about);
    return footer;
}

QWidget* ADManagerApp::build_connection_panel() {
    auto* holder = new QWidget(root);
    auto* holder_layout = new QVBoxLayout(holder);
    holder_layout->setContentsMargins(15, 10, 15, 5);

    auto* panel = new QGroupBox(" AD Connection Settings ", holder);
    panel->setObjectName("frame_connection");
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(10, 8, 10, 8);
    grid->setVerticalSpacing(4);
    grid->setHorizontalSpacing(6);

    auto add_field = [&](int row, int column, const QString& label_text, const char* name) {
        auto* label = new QLabel(label_text, panel);
        auto* entry = new QLineEdit(panel);
        entry->setObjectName(name);
        entry->setFixedWidth(style::char_width(entry, 28));
        label->setBuddy(entry);
        entry->setAccessibleName(label_text);
        if (column > 0) label->setContentsMargins(20, 0, 0, 0);
        grid->addWidget(label, row, column, Qt::AlignLeft);
        grid->addWidget(entry, row, column + 1, Qt::AlignLeft);
        return entry;
    };
    txt_server = add_field(0, 0, "DC IP / Hostname:", "txt_server");
    txt_basedn = add_field(0, 2, "Base DN:", "txt_basedn");
    txt_basedn->setText(SAMPLE_BASE_DN);
    txt_admin = add_field(1, 0, "Admin User:", "txt_admin");
    txt_password = add_field(1, 2, "Admin Password:", "txt_password");
    txt_password->setEchoMode(QLineEdit::Password);
    txt_password->setStyleSheet("lineedit-password-character: 42;");  // each character shown as "*"

    auto* save = new QPushButton("Save Credentials Securely", panel);
    save->setObjectName("btn_save_credentials");
    save->setMinimumWidth(style::char_width(save, 24));
    connect(save, &QPushButton::clicked, this, &ADManagerApp::save_credentials);
    grid->addWidget(save, 2, 0, 1, 4, Qt::AlignHCenter);
    grid->setColumnStretch(4, 1);

    holder_layout->addWidget(panel);
    return holder;
}

void ADManagerApp::build_notebook(QVBoxLayout* outer) {
    auto* holder = new QWidget(root);
    auto* holder_layout = new QVBoxLayout(holder);
    holder_layout->setContentsMargins(15, 5, 15, 5);
    notebook = new QTabWidget(holder);
    notebook->setObjectName("notebook");
    // The notebook gives up space first when the window is made small.
    notebook->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);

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
    tab_user_group = make_tab(" User && Group ", "tab_user_group");
    tab_computer = make_tab(" Computer ", "tab_computer");
    tab_helpdesk = make_tab(" Helpdesk ", "tab_helpdesk");
    tab_settings = make_tab(" Settings ", "tab_settings");

    _build_target_operations_panel(tab_user_group);
    _build_move_user_panel(tab_user_group);
    _build_group_lookup_panel(tab_user_group);
    _build_bulk_group_panel(tab_user_group);
    _build_computer_operations_panel(tab_computer);
    _build_bulk_computer_panel(tab_computer);
    _build_user_lookup_panel(tab_helpdesk);
    _build_computer_lookup_panel(tab_helpdesk);
    _build_locked_out_panel(tab_helpdesk);
    _build_new_user_panel(tab_helpdesk);
    _build_settings_tab(tab_settings);

    holder_layout->addWidget(notebook);
    outer->addWidget(holder, 1);
}

QGroupBox* ADManagerApp::_add_panel(QWidget* tab, const QString& title, int space_above, int space_below) {
    auto* layout = static_cast<QVBoxLayout*>(tab->layout());
    const int at = layout->count() - 1;  // above the closing stretch
    auto* panel = new QGroupBox(title, tab);
    auto* inner = new QVBoxLayout(panel);
    inner->setContentsMargins(10, 10, 10, 10);
    layout->insertSpacing(at, space_above);
    layout->insertWidget(at + 1, panel);
    layout->insertSpacing(at + 2, space_below);
    return panel;
}

std::string ADManagerApp::base_dn() const { return txt_basedn->text().trimmed().toStdString(); }

void ADManagerApp::_log_action(const QString& action, const QString& target, const QString& result) {
    audit_.log_action(log_share_folder, action.toStdString(), target.toStdString(), result.toStdString());
}

void ADManagerApp::_log_app_launch() { audit_.log_app_launch(log_share_folder); }

void ADManagerApp::_debug_log(const QString& message) { audit_.debug_log(message.toStdString()); }

}  // namespace tavimor
