#include "widgets/secret_clipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace tavimor {

namespace {

constexpr const char* SECRET_WINDOW_PROPERTY = "tavimor_shows_secret";

// Asks KDE's Klipper (and managers that follow it) not to keep the text.
constexpr const char* KDE_PASSWORD_HINT = "x-kde-passwordManagerHint";

#ifdef _WIN32
// Windows' own clipboard formats, reached by name through Qt's converter.
QString windows_format(const char* name) {
    return QString("application/x-qt-windows-mime;value=\"%1\"").arg(QLatin1String(name));
}

QByteArray dword_zero() { return QByteArray(4, '\0'); }
#endif

// The last secret copied, and the timer that takes it off again.
class SecretClipboard : public QObject {
public:
    explicit SecretClipboard(QObject* parent) : QObject(parent) {
        timer_ = new QTimer(this);
        timer_->setObjectName("secret_clipboard_timer");
        timer_->setSingleShot(true);
        timer_->setInterval(SECRET_CLIPBOARD_MS);
        connect(timer_, &QTimer::timeout, this, &SecretClipboard::clear_if_held);
        // At exit too: on Windows the clipboard keeps a program's data after it ends.
        connect(qApp, &QCoreApplication::aboutToQuit, this, &SecretClipboard::clear_if_held);
    }

    static SecretClipboard& instance() {
        static QPointer<SecretClipboard> the;
        if (!the) the = new SecretClipboard(QCoreApplication::instance());
        return *the;
    }

    void copy(const QString& secret) {
        auto* data = new QMimeData;
        data->setText(secret);
        data->setData(KDE_PASSWORD_HINT, "secret");
#ifdef _WIN32
        data->setData(windows_format("ExcludeClipboardContentFromMonitorProcessing"), dword_zero());
        data->setData(windows_format("CanIncludeInClipboardHistory"), dword_zero());
        data->setData(windows_format("CanUploadToCloudClipboard"), dword_zero());
#endif
        QGuiApplication::clipboard()->setMimeData(data);
        forget();
        secret_ = secret;
        timer_->start();
    }

    // Only our own copy is taken off: whatever the operator copied since stays.
    void clear_if_held() {
        timer_->stop();
        if (secret_.isEmpty()) return;
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard->text() == secret_) clipboard->clear();
        forget();
    }

private:
    void forget() {
        // Our copy of the text; what Qt keeps for the clipboard is beyond reach.
        secret_.fill(QChar(u'\0'));
        secret_.clear();
    }

    QTimer* timer_ = nullptr;
    QString secret_;
};

}  // namespace

void copy_secret_to_clipboard(const QString& secret) { SecretClipboard::instance().copy(secret); }

void clear_secret_from_clipboard() {
    if (QCoreApplication::instance()) SecretClipboard::instance().clear_if_held();
}

void mark_secret_window(QWidget* window) { window->setProperty(SECRET_WINDOW_PROPERTY, true); }

void close_secret_windows() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->property(SECRET_WINDOW_PROPERTY).toBool() || !top->isVisible()) continue;
        // A dialog is ended directly: its close cannot be refused while other work waits.
        if (auto* dialog = qobject_cast<QDialog*>(top)) dialog->reject();
        else top->close();
    }
}

}  // namespace tavimor
