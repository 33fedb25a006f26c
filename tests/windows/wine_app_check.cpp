// The Windows program's window, driven from inside under Wine (Wine has no
// accessibility bridge to drive it from outside). Run from the unzipped
// program's folder, so it loads the same Qt DLLs and plugins as tavimor.exe:
//   wine_app_check.exe OUT_DIR SHA256_OF_THIS_FILE
// with DC_HOST, DC_BASEDN, DC_ADMIN, DC_PASSWORD in the environment and a data
// folder whose connection_settings.json allows the lab connection. It saves
// the typed credentials, looks up the user jdoe, opens About, and writes
// main-window.png and user-lookup.png to OUT_DIR. Prints each failed check;
// exits 0 when none failed.
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QThread>
#include <cstdio>
#include <cstdlib>

#include "app/ad_manager_app.h"
#include "widgets/dialogs.h"

namespace {

int failures = 0;

void check(bool ok, const QString& what) {
    if (ok) return;
    ++failures;
    std::fprintf(stderr, "FAILED: %s\n", qPrintable(what));
}

// Every box is recorded; questions are answered No.
class RecordingDialogs : public tavimor::Dialogs {
public:
    QStringList boxes;
    void show_info(QWidget*, const QString& t, const QString& x) override { record(t, x); }
    void show_warning(QWidget*, const QString& t, const QString& x) override { record(t, x); }
    void show_error(QWidget*, const QString& t, const QString& x) override { record(t, x); }
    bool ask_yes_no(QWidget*, const QString& t, const QString& x) override { return record(t, x), false; }
    bool ask_retry_cancel(QWidget*, const QString& t, const QString& x) override { return record(t, x), false; }
    QString open_file(QWidget*, const QString& t, const QString&) override { return record(t, {}), ""; }
    QString save_file(QWidget*, const QString& t, const QString&, const QString&) override { return record(t, {}), ""; }
    QString choose_folder(QWidget*, const QString& t) override { return record(t, {}), ""; }

private:
    void record(const QString& title, const QString& text) {
        boxes << title + ": " + text;
        std::fprintf(stderr, "box: %s: %s\n", qPrintable(title), qPrintable(text));
    }
};

QString env(const char* name) { return QString::fromLocal8Bit(std::getenv(name) ? std::getenv(name) : ""); }

template <typename T>
T* child(QWidget* root, const char* name) {
    T* found = root->findChild<T*>(name);
    check(found != nullptr, QString("the window has no %1").arg(name));
    if (!found) std::exit(1);
    return found;
}

// The visible top-level window with this object name, waiting while the
// directory work runs; null after 60 seconds (Wine's first start is slow).
QWidget* wait_for_window(const QString& name) {
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->objectName() == name) return top;
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    return nullptr;
}

// Whether the widget shows dark (text) pixels inside its frame.
bool shows_text(QWidget* widget) {
    const QImage image = widget->grab().toImage();
    int dark = 0;
    for (int y = 4; y < image.height() - 4; ++y)
        for (int x = 4; x < image.width() - 4; ++x) dark += qGray(image.pixel(x, y)) < 128;
    return dark > 10;
}

bool save(QWidget* widget, const QString& file) {
    QApplication::processEvents();
    const bool ok = widget->grab().save(file);
    check(ok, "cannot write " + file);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUT_DIR SHA256_OF_THIS_FILE\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]) + "/";
    const QString own_hash = QString::fromLatin1(argv[2]);
    QApplication app(argc, argv);

    tavimor::AppPaths paths = tavimor::AppPaths::load_program();
    RecordingDialogs dialogs;
    tavimor::SystemClock clock;
    QMainWindow root;
    tavimor::ADManagerApp manager(&root, tavimor::AppServices{&dialogs, &clock, paths, {}, {}});
    root.show();
    QApplication::processEvents();
    check(root.windowTitle() == "Tavimor \u2014 Active Directory Management Tool",
          "the window title is " + root.windowTitle());

    // The typed credentials, saved as a profile.
    child<QLineEdit>(&root, "txt_server")->setText(env("DC_HOST"));
    child<QLineEdit>(&root, "txt_basedn")->setText(env("DC_BASEDN"));
    child<QLineEdit>(&root, "txt_admin")->setText(env("DC_ADMIN"));
    child<QLineEdit>(&root, "txt_password")->setText(env("DC_PASSWORD"));
    child<QPushButton>(&root, "btn_save_credentials")->click();
    check(dialogs.boxes == QStringList{"Success: Credentials encrypted and saved securely."},
          "saving the credentials showed: " + dialogs.boxes.join(" | "));
    dialogs.boxes.clear();

    // A user looked up on the domain controller.
    auto* notebook = child<QTabWidget>(&root, "notebook");
    notebook->setCurrentWidget(child<QWidget>(&root, "tab_helpdesk"));
    child<QLineEdit>(&root, "txt_lookup_user")->setText("jdoe");
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    check(shows_text(child<QLineEdit>(&root, "txt_lookup_user")), "the search field does not show its text");
    save(&root, out + "main-window.png");
    child<QPushButton>(&root, "btn_lookup_user")->click();
    QWidget* lookup = wait_for_window("user_lookup_dialog");
    check(lookup != nullptr, "the lookup of jdoe opened no window; boxes: " + dialogs.boxes.join(" | "));
    if (lookup) {
        auto* header = lookup->findChild<QLabel*>("lbl_header");
        check(header && header->text() == "John Doe", "the lookup's header is not \"John Doe\"");
        save(lookup, out + "user-lookup.png");
        lookup->close();
    }

    // About: the hash shown is this file's own.
    auto* about_link = child<QLabel>(&root, "lbl_about");
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), about_link->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(about_link, &press);
    QWidget* about = wait_for_window("about_dialog");
    check(about != nullptr, "About did not open");
    if (about) {
        auto* hash = about->findChild<QLineEdit*>("txt_hash");
        check(hash && hash->text().compare(own_hash, Qt::CaseInsensitive) == 0,
              "About shows the hash " + (hash ? hash->text() : QString("(none)")) + ", not " + own_hash);
        about->close();
    }
    check(dialogs.boxes.isEmpty(), "boxes appeared: " + dialogs.boxes.join(" | "));
    return failures == 0 ? 0 : 1;
}
