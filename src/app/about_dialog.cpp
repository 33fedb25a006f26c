// The About dialog: version, publisher, the running file's SHA-256 and the
// shared log folder, which can be changed from here.
#include "app/about_dialog.h"

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <fstream>
#include <memory>

#include "platform/crypto.h"
#include "widgets/link_label.h"
#include "widgets/styles.h"

namespace tavimor {

namespace {

// Shown both when no program file is given and when hashing it fails.
const QString HASH_UNAVAILABLE = "(unavailable \u2014 could not read the running file)";

// An empty colour sets no style sheet, so the label keeps the default text colour. The parent owns
// the returned label.
QLabel* centred_label(const QString& text, const QFont& font, const QString& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    if (!colour.isEmpty()) label->setStyleSheet("color: " + colour + ";");
    return label;
}

}  // namespace

// Gives text that can be displayed in every case: the digest, or the fixed notice in its place, so
// the caller needs no error path.
QString program_file_hash(const std::optional<std::filesystem::path>& file) {
    if (!file) return HASH_UNAVAILABLE;
    const auto hash = crypto::sha256_of_file(*file);
    return hash ? QString::fromStdString(*hash) : HASH_UNAVAILABLE;
}

// Builds the dialog from top to bottom, shows it and returns without waiting for it to close. The
// hash is computed first, on the calling thread, so the window appears only once that is done.
QWidget* AboutDialog::open_for(QWidget* parent, const AboutInfo& info) {
    const QString hash = program_file_hash(info.program_file);

    auto* about = new AboutDialog(parent);
    about->setObjectName("about_dialog");
    // The dialog deletes itself once closed, so the returned pointer must not be used after that.
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->setWindowTitle("About");
    about->setFixedSize(420, 360);
    // Since show() does not block the caller, this modality is what keeps the user from working in
    // the program's other windows meanwhile.
    about->setWindowModality(Qt::ApplicationModal);

    auto* layout = new QVBoxLayout(about);
    layout->setContentsMargins(0, 15, 0, 15);
    // With no automatic spacing, every vertical gap comes from an explicit addSpacing call; a new
    // row needs its own.
    layout->setSpacing(0);

    auto* icon = new QLabel(about);
    icon->setPixmap(QPixmap::fromImage(info.icon));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    layout->addSpacing(5);
    layout->addWidget(centred_label(info.name, style::ui_font(12, true), {}, about));
    layout->addWidget(centred_label(info.tagline, style::ui_font(9), style::HINT_GRAY, about));
    layout->addSpacing(4);
    auto* version = centred_label("Version " + info.version, style::ui_font(9), {}, about);
    version->setObjectName("lbl_version");
    layout->addWidget(version);
    layout->addSpacing(2);

    QFont link_font = style::ui_font(9);
    link_font.setUnderline(true);
    auto* publisher = new LinkLabel("Publisher: " + info.publisher, info.open_publisher, about);
    publisher->setObjectName("lbl_about_publisher");
    publisher->setFont(link_font);
    publisher->setStyleSheet("color: " + style::LINK_BLUE + ";");
    publisher->setCursor(Qt::PointingHandCursor);
    publisher->setAlignment(Qt::AlignCenter);
    layout->addWidget(publisher);
    layout->addSpacing(10);

    auto* frame = new QGroupBox(" Shared Log Folder ", about);
    frame->setObjectName("frame_log_folder");
    auto* frame_layout = new QVBoxLayout(frame);
    frame_layout->setContentsMargins(10, 8, 10, 8);
    // A missing path and an empty one read the same to the user. The optional is tested before it
    // is dereferenced.
    auto* folder =
        new QLabel(info.log_folder && !info.log_folder->empty() ? QString::fromStdString(info.log_folder->string())
                                                                : QString("Not set \u2014 using local logs only"),
                   frame);
    folder->setObjectName("lbl_log_folder");
    folder->setFont(style::ui_font(8));
    folder->setStyleSheet("color: " + style::HINT_GRAY + ";");
    folder->setWordWrap(true);
    // Fits the fixed width: 420 less the holder's margins of 20 on each side leaves 380, less the
    // frame's 10 on each side leaves 360. Longer text wraps.
    folder->setMaximumWidth(340);
    folder->setAlignment(Qt::AlignLeft);
    frame_layout->addWidget(folder);
    frame_layout->addSpacing(6);
    auto* change = new QPushButton("Change Log Folder...", frame);
    change->setObjectName("btn_change_log_folder");
    change->setMinimumWidth(style::char_width(change, 20));
    // The callback is copied into the lambda because info is only a reference and may be gone by
    // the time of the click. Naming the dialog as context drops the connection when it is
    // destroyed. The folder label is filled once, at building, so the dialog closes after the
    // change instead of going on showing the old path.
    connect(change, &QPushButton::clicked, about, [change_log_folder = info.change_log_folder, about] {
        change_log_folder();
        about->close();
    });
    frame_layout->addWidget(change, 0, Qt::AlignLeft);
    // Created without a parent; addLayout below hands it to the dialog's layout. It exists only to
    // inset the frame from the window's edges.
    auto* frame_holder = new QHBoxLayout();
    frame_holder->setContentsMargins(20, 0, 20, 0);
    frame_holder->addWidget(frame);
    layout->addLayout(frame_holder);
    layout->addSpacing(10);

    auto* hash_label = centred_label("SHA-256 integrity hash of this script:", style::ui_font(8), {}, about);
    layout->addWidget(hash_label);
    layout->addSpacing(2);
    auto* hash_box = new QLineEdit(hash, about);
    hash_box->setObjectName("txt_hash");
    hash_box->setFont(style::mono_font(8));
    hash_box->setAlignment(Qt::AlignCenter);
    hash_box->setReadOnly(true);  // selectable and copyable, never editable
    hash_box->setFixedWidth(style::char_width(hash_box, 52));
    // Ties the caption to the field, so assistive tools can name the otherwise unlabelled box.
    hash_label->setBuddy(hash_box);
    layout->addWidget(hash_box, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
    layout->addWidget(centred_label(
        "Compare this value to the publisher's published hash\nto confirm this copy hasn't been modified.",
        style::ui_font(8), style::HINT_GRAY, about));
    layout->addSpacing(15);
    auto* close = new QPushButton("Close", about);
    close->setObjectName("btn_about_close");
    close->setMinimumWidth(style::char_width(close, 12));
    connect(close, &QPushButton::clicked, about, &QDialog::close);
    layout->addWidget(close, 0, Qt::AlignHCenter);
    // Takes up the height left over in the fixed-size window, so the rows above stay together at
    // the top.
    layout->addStretch(1);

    about->show();
    return about;
}

}  // namespace tavimor
