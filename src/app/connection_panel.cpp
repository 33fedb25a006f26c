/*
 * Shows the connection fields and options and turns them into ConnectionSettings on request. The
 * two check boxes are mirrored in options_, which is written to the options file on every toggle,
 * while server, base DN, admin and password go to the profile store when the operator presses
 * Save. Edits to the admin name or password drop the Kerberos tickets got with a password. The
 * status lines are filled from outside after a connection opens and hidden again when they no
 * longer fit the fields.
 */
#include "app/connection_panel.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "directory/connection_options_file.h"
#include "platform/crypto.h"
#include "storage/operation_log.h"
#include "widgets/dialogs.h"
#include "widgets/styles.h"

namespace tavimor {

namespace {

// Put in as real text and not as a placeholder, so settings() returns it until the operator or a
// saved profile replaces it.
const QString SAMPLE_BASE_DN = "DC=example,DC=com";

}  // namespace

// options_ is loaded from the member options_file_, because the argument has been moved from by
// then; options_file_ must therefore be declared before options_ in the class.
ConnectionPanel::ConnectionPanel(QWidget* parent, QWidget* window, Dialogs& dialogs, OperationLog& log,
                                 ProfileStore& profile, std::filesystem::path options_file)
    : QWidget(parent),
      window_(window),
      dialogs_(dialogs),
      log_(log),
      profile_(profile),
      options_file_(std::move(options_file)),
      options_(load_connection_options(options_file_)) {
    auto* holder_layout = new QVBoxLayout(this);
    holder_layout->setContentsMargins(15, 10, 15, 5);

    auto* panel = new QGroupBox(" AD Connection Settings ", this);
    panel->setObjectName("frame_connection");
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(10, 8, 10, 8);
    grid->setVerticalSpacing(4);
    grid->setHorizontalSpacing(6);

    // Places a label at the given column and its field one to the right, so fields start at
    // columns 0 and 2 of a four-column grid. The buddy and accessible name tie the two together
    // for screen readers.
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
    txt_server_ = add_field(0, 0, "DC IP / Hostname:", "txt_server");
    txt_basedn_ = add_field(0, 2, "Base DN:", "txt_basedn");
    txt_basedn_->setText(SAMPLE_BASE_DN);
    txt_admin_ = add_field(1, 0, "Admin User:", "txt_admin");
    txt_password_ = add_field(1, 2, "Admin Password:", "txt_password");
    style::mask_password(txt_password_);
    // A ticket got from a password is held only while that password is typed.
    connect(txt_password_, &QLineEdit::textChanged, this, [] { DirectoryConnection::forget_password_tickets(); });
    // textChanged also fires when code sets the text, so loading a saved profile drops the tickets
    // too, not just typing.
    connect(txt_admin_, &QLineEdit::textChanged, this, [] { DirectoryConnection::forget_password_tickets(); });

    var_use_kerberos_ = new QCheckBox("Use my Kerberos ticket (no password)", panel);
    var_use_kerberos_->setObjectName("var_use_kerberos");
    // Both boxes get their stored state before their toggled signals are connected below;
    // otherwise building the panel would already write the options file.
    var_use_kerberos_->setChecked(options_.use_kerberos);
    grid->addWidget(var_use_kerberos_, 2, 0, 1, 2, Qt::AlignLeft);
    var_allow_unencrypted_ = new QCheckBox("Allow unencrypted connection (lab domains without a certificate)", panel);
    var_allow_unencrypted_->setObjectName("var_allow_unencrypted");
    var_allow_unencrypted_->setChecked(options_.allow_unencrypted);
    var_allow_unencrypted_->setContentsMargins(20, 0, 0, 0);
    grid->addWidget(var_allow_unencrypted_, 2, 2, 1, 2, Qt::AlignLeft);
    lbl_unencrypted_ =
        new QLabel("Not encrypted: the admin password and every change go over the network in the clear.", panel);
    lbl_unencrypted_->setObjectName("lbl_unencrypted");
    lbl_unencrypted_->setStyleSheet("color: " + style::RED + "; font-weight: bold;");
    grid->addWidget(lbl_unencrypted_, 3, 0, 1, 4, Qt::AlignLeft);
    // How the last connection was protected; empty until one has opened.
    lbl_protection_ = new QLabel(panel);
    lbl_protection_->setObjectName("lbl_protection");
    // Hidden until show_protection has something to say, so the empty label takes no room.
    lbl_protection_->hide();
    grid->addWidget(lbl_protection_, 4, 0, 1, 4, Qt::AlignLeft);
    // The domain controller in use when the server field names a domain.
    lbl_dc_ = new QLabel(panel);
    lbl_dc_->setObjectName("lbl_domain_controller");
    lbl_dc_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbl_dc_->hide();
    grid->addWidget(lbl_dc_, 5, 0, 1, 3, Qt::AlignLeft);
    auto* switch_dc = new QPushButton("Switch DC...", panel);
    switch_dc->setObjectName("btn_switch_dc");
    switch_dc->setAccessibleDescription("Lists the domain's controllers and picks the one the work goes to");
    connect(switch_dc, &QPushButton::clicked, this, &ConnectionPanel::switch_dc_requested);
    grid->addWidget(switch_dc, 5, 3, Qt::AlignRight);
    // Other settings, another choice: the line speaks of the settings it was made with.
    for (QLineEdit* field : {txt_server_, txt_basedn_, txt_admin_})
        connect(field, &QLineEdit::textEdited, lbl_dc_, &QLabel::hide);
    // The text fields above use textEdited, which fires for typing but not for setText. Code that
    // changes the server has to hide the line itself, as set_server does.
    connect(var_use_kerberos_, &QCheckBox::toggled, lbl_dc_, &QLabel::hide);
    // Only the operator's own changes are saved, whichever way the box is switched.
    connect(var_use_kerberos_, &QCheckBox::toggled, this, &ConnectionPanel::on_options_changed);
    connect(var_allow_unencrypted_, &QCheckBox::toggled, this, &ConnectionPanel::on_options_changed);

    auto* save = new QPushButton("Save Credentials Securely", panel);
    save->setObjectName("btn_save_credentials");
    save->setMinimumWidth(style::char_width(save, 24));
    connect(save, &QPushButton::clicked, this, &ConnectionPanel::save_profile);
    grid->addWidget(save, 6, 0, 1, 4, Qt::AlignHCenter);
    // An empty fifth column takes the spare width, which keeps the four used ones together at the
    // left.
    grid->setColumnStretch(4, 1);

    holder_layout->addWidget(panel);
    // Comes last because it touches the admin and password fields and the warning label, which
    // must all exist.
    show_options();
}

ConnectionPanel::~ConnectionPanel() { DirectoryConnection::forget_password_tickets(); }

// Brings the widgets in line with options_. The red warning needs unencrypted connections allowed
// and Kerberos off; with Kerberos on it stays hidden even if the other box is ticked.
void ConnectionPanel::show_options() {
    // With a Kerberos ticket the admin name and password are not used.
    txt_admin_->setEnabled(!options_.use_kerberos);
    txt_password_->setEnabled(!options_.use_kerberos);
    lbl_unencrypted_->setVisible(options_.allow_unencrypted && !options_.use_kerberos);
}

// options_ changes before the file is written, so when saving fails the operator gets an error but
// the new choice still holds for this session.
void ConnectionPanel::on_options_changed() {
    options_.use_kerberos = var_use_kerberos_->isChecked();
    options_.allow_unencrypted = var_allow_unencrypted_->isChecked();
    show_options();
    try {
        save_connection_options(options_file_, options_);
    } catch (const std::exception& e) {
        dialogs_.show_error(window_, "Error", QString("Could not save the connection settings: %1").arg(e.what()));
    }
}

// Takes a snapshot of the fields. Server, base DN and admin are trimmed, but the password is not,
// since spaces at its ends may belong to it.
ConnectionSettings ConnectionPanel::settings() const {
    ConnectionSettings settings;
    settings.server = txt_server_->text().trimmed().toStdString();
    settings.base_dn = txt_basedn_->text().trimmed().toStdString();
    settings.admin = txt_admin_->text().trimmed().toStdString();
    // Straight from UTF-8 into the settings, wiping the one copy in between.
    QByteArray password = txt_password_->text().toUtf8();
    // Copied with its byte length and not as a C string. The size counts UTF-8 bytes: a password
    // of three letters, one of them "ä", has 4.
    settings.password.assign(password.constData(), static_cast<size_t>(password.size()));
    crypto::wipe(password.data(), static_cast<size_t>(password.size()));
    settings.options = options_;
    return settings;
}

// Tickets are dropped first, even when the field is already empty. The result says whether a
// password was there to remove, which decides if the operator is told about the expiry.
bool ConnectionPanel::clear_password() {
    DirectoryConnection::forget_password_tickets();
    if (txt_password_->text().isEmpty()) return false;
    txt_password_->clear();
    return true;
}

void ConnectionPanel::show_protection(Protection protection) {
    switch (protection) {
    case Protection::Kerberos: lbl_protection_->setText("Last connection: signed and sealed with Kerberos"); break;
    case Protection::Tls: lbl_protection_->setText("Last connection: encrypted with TLS"); break;
    case Protection::None: lbl_protection_->setText("Last connection: not encrypted"); break;
    }
    lbl_protection_->show();
}

// With host dc2, site Paris and failed_over_from dc1, the line reads "Domain controller: dc2 (site
// Paris) — dc1 did not answer". Empty parts are left out, and no value at all hides the line.
void ConnectionPanel::show_domain_controller(const std::optional<dc_choice::InUse>& in_use) {
    if (!in_use) {
        lbl_dc_->hide();
        return;
    }
    QString text = QString("Domain controller: %1").arg(QString::fromStdString(in_use->host));
    if (!in_use->site.empty()) text += QString(" (site %1)").arg(QString::fromStdString(in_use->site));
    if (!in_use->failed_over_from.empty())
        text += QString(" \u2014 %1 did not answer").arg(QString::fromStdString(in_use->failed_over_from));
    lbl_dc_->setText(text);
    lbl_dc_->setAccessibleName(text);
    lbl_dc_->show();
}

void ConnectionPanel::set_server(const std::string& host) {
    txt_server_->setText(QString::fromStdString(host));
    // setText does not fire textEdited, so the line about the earlier controller must be hidden
    // here.
    lbl_dc_->hide();
}

// Saves the fields as they stand, trimmed as in settings() and with the password untouched, even
// if the Kerberos option has greyed it out.
void ConnectionPanel::save_profile() {
    // The password's copies made here are wiped, whichever way the save ends.
    QByteArray utf8 = txt_password_->text().toUtf8();
    std::string password(utf8.constData(), static_cast<size_t>(utf8.size()));
    crypto::wipe(utf8.data(), static_cast<size_t>(utf8.size()));
    struct Wipe {
        std::string& text;
        // Runs on the early return, on success and on an exception. It is declared after the
        // password and so destroyed before it, while the memory is still there. The whole capacity
        // is wiped, not just the current length.
        ~Wipe() { crypto::wipe(text.data(), text.capacity()); }
    } wipe_password{password};
    const auto saved = profile_.save(txt_server_->text().trimmed(), txt_basedn_->text().trimmed(),
                                     txt_admin_->text().trimmed(), password);
    if (!saved.ok()) {
        dialogs_.show_error(window_, "Error", saved.error);
        return;
    }
    dialogs_.show_info(window_, "Success", "Credentials encrypted and saved securely.");
}

// Nothing found leaves the fields alone, the sample Base DN included. A result can carry a profile
// and an error together: server, base DN and admin are then filled in, but the password field is
// not. Errors go to the debug log and no dialog is shown.
void ConnectionPanel::load_saved_profile() {
    const auto loaded = profile_.load();
    if (loaded.ok() && *loaded.value) {
        const ProfileStore::Saved& saved = **loaded.value;
        txt_server_->setText(saved.server);
        txt_basedn_->setText(saved.basedn);
        txt_admin_->setText(saved.admin);
        if (loaded.error.isEmpty()) txt_password_->setText(saved.password);
    }
    if (!loaded.error.isEmpty())
        log_.debug("load_credentials: could not decrypt/populate saved credentials: " + loaded.error);
}

}  // namespace tavimor
