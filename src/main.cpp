// Tavimor: day-to-day Active Directory administration over LDAP.
#include <QApplication>
#include <QMainWindow>
#include <cstdio>
#include <cstdlib>

#include "app/ad_manager_app.h"
#include "widgets/dialogs.h"

int main(int argc, char** argv) {
    const bool has_display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
    if (!has_display) {
        std::fprintf(stderr, "Tavimor needs a graphical display, and none was found (DISPLAY is not set).\n");
        return 1;
    }
    // The file paths are formed, and older files copied in, when the program loads.
    tavimor::AppPaths paths = tavimor::AppPaths::load_program();

    QApplication app(argc, argv);
    QMainWindow root;
    tavimor::QtDialogs dialogs;
    tavimor::SystemClock clock;
    tavimor::ADManagerApp manager(&root, tavimor::AppServices{&dialogs, &clock, paths, {}});
    root.show();
    app.exec();
    return 0;
}
