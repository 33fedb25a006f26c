#include "widgets/background.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <memory>

#include "directory/directory_connection.h"

namespace tavimor {

namespace {

// Drops the operator's clicks and keys while an operation runs, so that none
// of them starts a second operation, now or queued for later; painting,
// timers and the window's own events go on.
class InputSwallower : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* event) override {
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
                event->ignore();
                return true;
            default:
                return false;
        }
    }
};

}  // namespace

void wait_for_work(const std::function<void()>& work, WindowInput input) {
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
    const bool gui = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    InputSwallower swallower;
    std::unique_ptr<QProgressDialog> busy;
    if (gui) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // With a modal progress dialog up, Qt itself keeps input to that dialog.
        if (input == WindowInput::Blocked) {
            qApp->installEventFilter(&swallower);
            // A busy indicator for work that takes longer than a moment; made
            // only then, so quick searches (one per pause in typing) cost nothing.
            QTimer::singleShot(BUSY_INDICATOR_DELAY_MS, &loop, [&busy] {
                busy = std::make_unique<QProgressDialog>(QApplication::activeWindow());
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
    thread->start();
    loop.exec();
    // The loop also ends when the program quits while the work still waits
    // for a server: closing the connections' sockets makes it return at once.
    if (!thread->isFinished()) DirectoryConnection::abort_all();
    thread->wait();
    busy.reset();
    if (gui) {
        qApp->removeEventFilter(&swallower);
        QApplication::restoreOverrideCursor();
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace tavimor
