// Reading a computer's LAPS password over LDAPS and showing it once.
// The password goes to no box, no log row and no debug line: only into the
// dialog's entry and, when the operator asks, the clipboard.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <stdexcept>

#include "app/ad_manager_app.h"
#include "widgets/dialogs.h"
#include "widgets/styles.h"
#include "directory/laps.h"
#include "features/computers/computer_common.h"

namespace tavimor {

namespace {

constexpr int COPY_RESTORE_MS = 1500;
const char* const ACTION = "Retrieve LAPS Password";

QLabel* hint_label(const QString& text, QWidget* parent, const char* name) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(style::ui_font(8));
    label->setStyleSheet("color: " + style::HINT_GRAY + ";");
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

void ADManagerApp::retrieve_laps_password() {
    const QString computername = txt_computer->text().trimmed();
    if (computername.isEmpty()) {
        dialogs().show_warning(root, "Warning", "Enter a Target Computer Name.");
        return;
    }
    // The password attributes are only handed out over an encrypted connection.
    auto conn = _connect_ad_secure();
    if (!conn) return;
    const auto dn = resolve_computer_dn(*this, *conn, computername);
    if (!dn) return;

    LapsReading reading;
    try {
        if (!conn->search(*dn, "(objectClass=computer)", LAPS_ATTRIBUTES, std::nullopt, true) ||
            conn->entries().empty())
            throw std::runtime_error("Could not read LAPS attributes for this computer.");
        reading = read_laps_entry(conn->entries().front());
    } catch (const std::exception& e) {
        conn.reset();
        const QString message = QString::fromStdString(e.what());
        _log_action(ACTION, computername, "FAILED: " + message);
        dialogs().show_error(root, "Error",
                             message +
                                 "\n\nThis usually means the admin account lacks read permission on the LAPS "
                                 "password attribute for this computer.");
        return;
    }
    conn.reset();  // closes it and drops the entries read

    if (reading.encrypted_only) {
        _log_action(ACTION, computername, "FOUND BUT ENCRYPTED (Windows LAPS)");
        dialogs().show_info(
            root, "Password Is Encrypted",
            computername +
                " has a Windows LAPS password, but this domain has password encryption enabled \u2014 the value "
                "can't be decrypted here.\n\nRetrieve it instead with:\n  Get-LapsADPassword -Identity " +
                computername +
                " -AsPlainText\n(from the LAPS PowerShell module, run as an account with decrypt permission), or "
                "via the LAPS UI in GPMC/Windows Admin Center.");
        return;
    }
    if (!reading.password || reading.password->empty()) {
        _log_action(ACTION, computername, "NOT FOUND / NO PERMISSION");
        dialogs().show_info(
            root, "No LAPS Password Found",
            "No readable LAPS password was found for " + computername +
                ".\n\nThis can mean LAPS isn't deployed on this machine, it hasn't reported in yet, or this admin "
                "account lacks read permission on the LAPS password attribute (requires being in the delegated "
                "LAPS Password Readers group).");
        return;
    }
    const QString source = QString::fromStdString(reading.source);
    _log_action(ACTION, computername, "SUCCESS (" + source + ")");
    std::optional<QString> expiration;
    if (reading.expiration) expiration = QString::fromStdString(*reading.expiration);
    _show_laps_password(computername, QString::fromStdString(*reading.password), source, expiration);
}

QWidget* ADManagerApp::_show_laps_password(const QString& computername, const QString& password,
                                           const QString& source, const std::optional<QString>& expiration) {
    auto* dialog = new QDialog(root);
    dialog->setObjectName("laps_dialog");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle("LAPS Password");
    dialog->setFixedSize(440, 280);
    dialog->setWindowModality(Qt::ApplicationModal);

    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* heading = new QLabel("Local admin password for: " + computername, dialog);
    heading->setObjectName("lbl_laps_computer");
    heading->setFont(style::ui_font(10, true));
    heading->setAlignment(Qt::AlignCenter);
    layout->addSpacing(15);
    layout->addWidget(heading);
    layout->addSpacing(2);

    layout->addWidget(hint_label("Source: " + source, dialog, "lbl_laps_source"));
    if (expiration) layout->addWidget(hint_label("Password expires: " + *expiration, dialog, "lbl_laps_expires"));

    auto* entry = new QLineEdit(password, dialog);
    entry->setObjectName("txt_laps_password");
    entry->setAccessibleName("Local admin password");
    entry->setReadOnly(true);  // selectable, not changeable
    entry->setAlignment(Qt::AlignCenter);
    entry->setFont(style::mono_font(12));
    entry->setFixedWidth(style::char_width(entry, 40));
    layout->addSpacing(10);
    layout->addWidget(entry, 0, Qt::AlignHCenter);
    layout->addSpacing(10);

    auto* copy = new QPushButton("Copy to Clipboard", dialog);
    copy->setObjectName("btn_copy_laps");
    copy->setAutoDefault(false);
    copy->setMinimumWidth(style::char_width(copy, 20));
    layout->addWidget(copy, 0, Qt::AlignHCenter);
    layout->addSpacing(10);

    auto* note = hint_label(
        "LAPS rotates this password automatically. Handle it as a\none-time secret \u2014 close this window when done.",
        dialog, "lbl_laps_note");
    note->setContentsMargins(15, 0, 15, 0);
    layout->addWidget(note);

    auto* done = new QPushButton("Done", dialog);
    done->setObjectName("btn_laps_done");
    done->setAutoDefault(false);
    done->setMinimumWidth(style::char_width(done, 12));
    layout->addSpacing(12);
    layout->addWidget(done, 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    layout->addStretch(1);

    // Each press copies and schedules its own one-shot restore; the timers are
    // children of the dialog, so closing it drops any restore still due.
    connect(copy, &QPushButton::clicked, dialog, [this, dialog, copy, password] {
        _copy_to_clipboard(password);
        copy->setText("Copied!");
        auto* restore = new QTimer(dialog);
        restore->setObjectName("copy_restore_timer");
        restore->setSingleShot(true);
        connect(restore, &QTimer::timeout, copy, [copy, restore] {
            copy->setText("Copy to Clipboard");
            restore->deleteLater();
        });
        restore->start(COPY_RESTORE_MS);
    });
    connect(dialog, &QDialog::finished, dialog, [dialog] {
        for (auto* timer : dialog->findChildren<QTimer*>("copy_restore_timer", Qt::FindDirectChildrenOnly))
            timer->stop();
    });
    connect(done, &QPushButton::clicked, dialog, &QDialog::accept);

    dialog->show();
    return dialog;
}

}  // namespace tavimor
