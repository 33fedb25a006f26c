// Saves the README's screenshots: the main window on each of its four tabs,
// the user lookup dialog for one account and the BitLocker Recovery window
// of the demo laptop LT01, offscreen, against the domain
// whose saved connection profile is in the data folder. Run by
// scripts/screenshots.sh. Usage: tavimor_screenshots OUT_DIR USER
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QThread>
#include <cstdio>
#include <cstdlib>

#include "app/ad_manager_app.h"
#include "widgets/dialogs.h"

namespace {

// A screenshot must not hide a problem: every box is printed and counted, and
// questions are answered No.
class ReportingDialogs : public tavimor::Dialogs {
public:
    int shown = 0;
    void show_info(QWidget*, const QString& t, const QString& x) override { report("information", t, x); }
    void show_warning(QWidget*, const QString& t, const QString& x) override { report("warning", t, x); }
    void show_error(QWidget*, const QString& t, const QString& x) override { report("error", t, x); }
    bool ask_yes_no(QWidget*, const QString& t, const QString& x) override { return report("question", t, x), false; }
    bool ask_retry_cancel(QWidget*, const QString& t, const QString& x) override {
        return report("retry/cancel", t, x), false;
    }
    QString open_file(QWidget*, const QString& t, const QString&) override { return report("file", t, {}), ""; }
    QString save_file(QWidget*, const QString& t, const QString&, const QString&) override {
        return report("file", t, {}), "";
    }
    QString choose_folder(QWidget*, const QString& t) override { return report("folder", t, {}), ""; }

private:
    void report(const char* kind, const QString& title, const QString& text) {
        ++shown;
        std::fprintf(stderr, "screenshots: a %s box appeared: %s: %s\n", kind, qPrintable(title), qPrintable(text));
    }
};

bool save(QWidget* widget, const QString& file) {
    QApplication::processEvents();
    if (widget->grab().save(file)) return true;
    std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(file));
    return false;
}

// The visible window with this object name, waiting for it while the
// directory work runs; null after 30 seconds.
QWidget* wait_for_window(const QString& name) {
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->objectName() == name) return top;
        for (QWidget* top : QApplication::topLevelWidgets())
            for (auto* dialog : top->findChildren<QDialog*>(name))
                if (dialog->isVisible()) return dialog;
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUT_DIR USER\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]) + "/";
    const QString user = QString::fromLocal8Bit(argv[2]);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    tavimor::AppPaths paths = tavimor::AppPaths::load_program();
    ReportingDialogs dialogs;
    tavimor::SystemClock clock;
    QMainWindow root;
    tavimor::ADManagerApp manager(&root, tavimor::AppServices{&dialogs, &clock, paths, {}, {}});
    // Every tab is pictured, and the user lookup filled before its tab is shown.
    manager.build_every_page();
    root.show();

    auto* notebook = root.findChild<QTabWidget*>("notebook");
    auto* lookup_field = root.findChild<QLineEdit*>("txt_lookup_user");
    auto* lookup_button = root.findChild<QPushButton*>("btn_lookup_user");
    if (!notebook || !lookup_field || !lookup_button) {
        std::fprintf(stderr, "screenshots: the main window lacks the notebook or the user lookup\n");
        return 1;
    }
    lookup_field->setText(user);
    // No text cursor blinking in the first field of the pictures.
    QApplication::processEvents();
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    const char* tabs[][2] = {{"tab_user_group", "tab-user-group.png"},
                             {"tab_computer", "tab-computer.png"},
                             {"tab_helpdesk", "tab-helpdesk.png"},
                             {"tab_settings", "tab-settings.png"}};
    bool ok = true;
    for (const auto& [name, file] : tabs) {
        notebook->setCurrentWidget(notebook->findChild<QWidget*>(name));
        ok = save(&root, out + file) && ok;
    }

    notebook->setCurrentWidget(notebook->findChild<QWidget*>("tab_helpdesk"));
    lookup_button->click();
    QWidget* dialog = wait_for_window("user_lookup_dialog");
    if (!dialog) {
        std::fprintf(stderr, "screenshots: the user lookup of %s opened no dialog\n", qPrintable(user));
        return 1;
    }
    ok = save(dialog, out + "user-lookup.png") && ok;
    dialog->close();

    // The recovery passwords stay masked: nothing is shown.
    notebook->setCurrentWidget(notebook->findChild<QWidget*>("tab_computer"));
    auto* computer_field = root.findChild<QLineEdit*>("txt_computer");
    auto* bitlocker_button = root.findChild<QPushButton*>("btn_bitlocker_recovery");
    if (!computer_field || !bitlocker_button) {
        std::fprintf(stderr, "screenshots: the main window lacks the BitLocker Recovery button\n");
        return 1;
    }
    computer_field->setText("LT01");
    bitlocker_button->click();
    QWidget* bitlocker = wait_for_window("bitlocker_dialog");
    if (!bitlocker) {
        std::fprintf(stderr, "screenshots: BitLocker Recovery opened no window\n");
        return 1;
    }
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    ok = save(bitlocker, out + "bitlocker-recovery.png") && ok;
    bitlocker->close();
    if (dialogs.shown > 0) return 1;
    return ok ? 0 : 1;
}
