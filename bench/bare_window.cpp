// The start-up baseline: a bare Qt 6 Widgets window, a QMainWindow with
// nothing in it, shown at the size given (the main window's, so that both
// draw and hold the same number of pixels) and signalling its first frame
// the same way the program does.
//   bare_window [WIDTH HEIGHT]
#include <QApplication>
#include <QMainWindow>

#include "app/first_frame.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    tavimor::signal_first_frame(app);
    QMainWindow window;
    if (argc == 3) window.resize(QString(argv[1]).toInt(), QString(argv[2]).toInt());
    window.show();
    return app.exec();
}
