#include "features/computers/laps_password_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "widgets/secret_clipboard.h"
#include "widgets/secret_field.h"
#include "widgets/styles.h"

namespace tavimor {

namespace {

constexpr int COPY_RESTORE_MS = 1500;

QLabel* hint_label(const QString& text, QWidget* parent, const char* name) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(style::ui_font(8));
    label->setStyleSheet("color: " + style::HINT_GRAY + ";");
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

QWidget* LapsPasswordDialog::open_for(QWidget* parent, const QString& computername, const QString& password,
                                      const QString& source, const std::optional<QString>& expiration) {
    auto* dialog = new LapsPasswordDialog(parent);
    dialog->setObjectName("laps_dialog");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle("LAPS Password");
    dialog->setFixedSize(440, 280);
    dialog->setWindowModality(Qt::ApplicationModal);
    mark_secret_window(dialog);  // closed by the idle expiry

    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* heading = new QLabel("Local admin password for: " + computername, dialog);
    heading->setObjectName("lbl_laps_computer");
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(style::ui_font(10, true));
    heading->setAlignment(Qt::AlignCenter);
    layout->addSpacing(15);
    layout->addWidget(heading);
    layout->addSpacing(2);

    layout->addWidget(hint_label("Source: " + source, dialog, "lbl_laps_source"));
    if (expiration) layout->addWidget(hint_label("Password expires: " + *expiration, dialog, "lbl_laps_expires"));

    auto* entry = new SecretField(password, dialog);  // selectable, not changeable; copied only as a secret
    entry->setObjectName("txt_laps_password");
    entry->setAccessibleName("Local admin password");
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
    connect(copy, &QPushButton::clicked, dialog, [dialog, copy, password] {
        copy_secret_to_clipboard(password);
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
