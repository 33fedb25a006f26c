#include "run/background.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMainWindow>
#include <QPointer>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <memory>

#include "directory/directory_connection.h"

namespace tavimor {

namespace {

// Drops the operator's clicks and keys while an operation runs, so that none
// of them starts a second operation, now or queued for later; painting,
// timers and the window's own events go on. Text that arrives other than by
// keys (an input method's commit, a drop) is dropped as well. A window is not
// closed under the work either: closing it is refused until the work has
// ended, except for the main window, whose close quits the program (the quit
// cuts the work's connections and waits for it). `open_to`, when set, is the
// one window that still takes input (a progress dialog with its Cancel).
class InputSwallower : public QObject {
public:
    explicit InputSwallower(QWidget* open_to) : open_to_(open_to) {}

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::InputMethod:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::ContextMenu:
            if (inside_open_window(receiver)) return false;
            event->ignore();
            return true;
        case QEvent::Close: {
            auto* widget = qobject_cast<QWidget*>(receiver);
            if (!widget || qobject_cast<QMainWindow*>(widget) || inside_open_window(receiver)) return false;
            event->ignore();
            return true;
        }
        default: return false;
        }
    }

private:
    bool inside_open_window(QObject* receiver) const {
        if (!open_to_) return false;
        if (auto* widget = qobject_cast<QWidget*>(receiver)) return widget->window() == open_to_;
        if (auto* window = qobject_cast<QWindow*>(receiver)) return window == open_to_->windowHandle();
        return false;
    }

    QPointer<QWidget> open_to_;
};

}  // namespace

void wait_in_loop(QEventLoop& loop, WindowInput input, QWidget* dialog) {
    const bool gui = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    // With a modal progress dialog up, that dialog alone takes input.
    QWidget* open_to = nullptr;
    if (gui && input == WindowInput::ModalDialogOnly) open_to = dialog ? dialog : QApplication::activeModalWidget();
    InputSwallower swallower(open_to);
    // Guarded: the window it is shown over may go first (the program quitting).
    QPointer<QProgressDialog> busy;
    if (gui) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        qApp->installEventFilter(&swallower);
        if (input == WindowInput::Blocked) {
            // A busy indicator for work that takes longer than a moment; made
            // only then, so quick searches (one per pause in typing) cost nothing.
            QTimer::singleShot(BUSY_INDICATOR_DELAY_MS, &loop, [&busy] {
                busy = new QProgressDialog(QApplication::activeWindow());
                busy->setObjectName("busy_progress");
                busy->setWindowTitle("Tavimor");
                busy->setLabelText("Waiting for the domain controller\u2026");
                busy->setCancelButton(nullptr);
                busy->setRange(0, 0);
                busy->setWindowModality(Qt::ApplicationModal);
                busy->show();
            });
        }
    }
    loop.exec();
    delete busy.data();
    if (gui) {
        qApp->removeEventFilter(&swallower);
        QApplication::restoreOverrideCursor();
    }
}

void wait_for_work(const std::function<void()>& work, WindowInput input, QWidget* dialog) {
    std::exception_ptr error;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
    }));
    QEventLoop loop;
    // Queued: quits the loop even when the work ends before the loop starts.
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread->start();
    wait_in_loop(loop, input, dialog);
    // The loop also ends when the program quits while the work still waits
    // for a server: closing the connections' sockets makes it return at once.
    if (!thread->isFinished()) DirectoryConnection::abort_all();
    thread->wait();
    if (error) std::rethrow_exception(error);
}

}  // namespace tavimor
