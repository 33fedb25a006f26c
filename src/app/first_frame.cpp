#include "app/first_frame.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace tavimor {

#ifndef _WIN32
namespace {

class FirstFrameWatch : public QObject {
public:
    FirstFrameWatch(int fd, QObject* parent) : QObject(parent), fd_(fd) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && !signalled_) {
            auto* window = qobject_cast<QWindow*>(watched);
            if (window && window->isExposed()) {
                signalled_ = true;
                // The expose is painted while it is handled: the byte goes out after it.
                QTimer::singleShot(0, this, [this] {
                    (void)!::write(fd_, "1", 1);
                    ::close(fd_);
                    deleteLater();
                });
            }
        }
        return false;
    }

private:
    int fd_;
    bool signalled_ = false;
};

}  // namespace

void signal_first_frame(QApplication& app) {
    const QByteArray fd_text = qgetenv("TAVIMOR_FIRST_FRAME_FD");
    if (fd_text.isEmpty()) return;
    bool number = false;
    const int fd = fd_text.toInt(&number);
    // Read once: a program started from this one does not inherit it.
    qunsetenv("TAVIMOR_FIRST_FRAME_FD");
    if (!number || fd < 0) return;
    app.installEventFilter(new FirstFrameWatch(fd, &app));
}

#else
// The benchmark runs on Linux only.
void signal_first_frame(QApplication&) {}
#endif

}  // namespace tavimor
