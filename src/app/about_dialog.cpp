// The About dialog: version, publisher, the running file's SHA-256 and the
// shared log folder, which can be changed from here.
#include <openssl/evp.h>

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

#include "app/ad_manager_app.h"
#include "widgets/styles.h"

namespace tavimor {

namespace {

const QString HASH_UNAVAILABLE = "(unavailable \u2014 could not read the running file)";

class PressLabel : public QLabel {
public:
    PressLabel(const QString& text, std::function<void()> on_press, QWidget* parent)
        : QLabel(text, parent), on_press_(std::move(on_press)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) on_press_();
        QLabel::mousePressEvent(event);
    }

private:
    std::function<void()> on_press_;
};

std::optional<QString> sha256_of_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex();
}

QLabel* centred_label(const QString& text, const QFont& font, const QString& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    if (!colour.isEmpty()) label->setStyleSheet("color: " + colour + ";");
    return label;
}

}  // namespace

QString ADManagerApp::_program_file_hash() const {
    auto file = services_.program_file ? services_.program_file() : platform::program_path();
    if (!file) return HASH_UNAVAILABLE;
    return sha256_of_file(*file).value_or(HASH_UNAVAILABLE);
}

void ADManagerApp::show_about() {
    const QString hash = _program_file_hash();

    auto* about = new QDialog(root);
    about->setObjectName("about_dialog");
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->setWindowTitle("About");
    about->setFixedSize(420, 360);
    about->setWindowModality(Qt::ApplicationModal);

    auto* layout = new QVBoxLayout(about);
    layout->setContentsMargins(0, 15, 0, 15);
    layout->setSpacing(0);

    auto* icon = new QLabel(about);
    icon->setPixmap(QPixmap::fromImage(app_icon_small));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    layout->addSpacing(5);
    layout->addWidget(centred_label(APP_NAME, style::ui_font(12, true), {}, about));
    layout->addWidget(centred_label(APP_TAGLINE, style::ui_font(9), style::HINT_GRAY, about));
    layout->addSpacing(4);
    auto* version = centred_label("Version " + APP_VERSION, style::ui_font(9), {}, about);
    version->setObjectName("lbl_version");
    layout->addWidget(version);
    layout->addSpacing(2);

    QFont link_font = style::ui_font(9);
    link_font.setUnderline(true);
    auto* publisher =
        new PressLabel("Publisher: " + APP_PUBLISHER, [this] { services_.open_web_address(PUBLISHER_URL); }, about);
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
    auto* folder = new QLabel(log_share_folder && !log_share_folder->empty()
                                  ? QString::fromStdString(log_share_folder->string())
                                  : QString("Not set \u2014 using local logs only"),
                              frame);
    folder->setObjectName("lbl_log_folder");
    folder->setFont(style::ui_font(8));
    folder->setStyleSheet("color: " + style::HINT_GRAY + ";");
    folder->setWordWrap(true);
    folder->setMaximumWidth(340);
    folder->setAlignment(Qt::AlignLeft);
    frame_layout->addWidget(folder);
    frame_layout->addSpacing(6);
    auto* change = new QPushButton("Change Log Folder...", frame);
    change->setObjectName("btn_change_log_folder");
    change->setMinimumWidth(style::char_width(change, 20));
    connect(change, &QPushButton::clicked, about, [this, about] { _change_log_folder(about); });
    frame_layout->addWidget(change, 0, Qt::AlignLeft);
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
    layout->addStretch(1);

    about->show();
}

void ADManagerApp::_change_log_folder(QWidget* about_window) {
    _prompt_for_log_folder(false);
    about_window->close();
}

}  // namespace tavimor
