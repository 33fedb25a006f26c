// Tavimor: day-to-day Active Directory administration over LDAP.
#include <QApplication>
#include <QMainWindow>
#include <cstdio>
#include <cstdlib>

#include "app/ad_manager_app.h"
#include "app/command_line.h"
#include "app/first_frame.h"
#include "directory/directory_connection.h"
#include "platform/platform.h"
#include "widgets/dialogs.h"

int main(int argc, char** argv) {
    // --help and --version answer before anything needs a display.
    tavimor::platform::use_parent_console();
    if (auto status = tavimor::answer_command_line(argc, argv)) return *status;

    if (!tavimor::platform::has_display()) {
        std::fprintf(stderr, "Tavimor needs a graphical display, and none was found (DISPLAY is not set).\n");
        return 1;
    }
    tavimor::DirectoryConnection::prepare_library();
    QApplication app(argc, argv);  // takes the toolkit's own options (-style, -platform, ...) out of argv
    if (argc > 1) {
        std::fprintf(stderr, "tavimor: unknown option '%s'\nTry 'tavimor --help' for the options.\n", argv[1]);
        return 2;
    }
    tavimor::signal_first_frame(app);
    // The file paths are formed, and older files copied in, before the main window exists.
    tavimor::AppPaths paths = tavimor::AppPaths::load_program();
    // Lets the desktop match the window to the menu entry and its icon.
    QGuiApplication::setDesktopFileName("org.tavimor.Tavimor");
    QMainWindow root;
    tavimor::QtDialogs dialogs;
    tavimor::SystemClock clock;
    tavimor::ADManagerApp manager(&root, tavimor::AppServices{&dialogs, &clock, paths, {}});
    root.show();
    app.exec();
    // Tickets got from the typed password end with the program.
    tavimor::DirectoryConnection::forget_password_tickets();
    return 0;
}
