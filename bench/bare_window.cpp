// The start-up baseline: a bare Qt 6 Widgets window, a QMainWindow with
// nothing in it, shown at the size given (the main window's, so that both
// draw and hold the same number of pixels) and signalling its first frame
// the same way the program does; given a TEXT, it shows that line as a label.
// The benchmark also starts it built with the program's libraries linked in.
//   bare_window [WIDTH HEIGHT [TEXT]]
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include "app/first_frame.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    tavimor::signal_first_frame(app);
    QMainWindow window;
    if (argc >= 3) window.resize(QString(argv[1]).toInt(), QString(argv[2]).toInt());
    if (argc >= 4) window.setCentralWidget(new QLabel(QString::fromLocal8Bit(argv[3])));
    window.show();
    return app.exec();
}
