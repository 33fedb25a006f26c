#include "widgets/background.h"

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <memory>

namespace tavimor {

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
    const bool cursor = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    if (cursor) QApplication::setOverrideCursor(Qt::WaitCursor);
    thread->start();
    loop.exec(input == WindowInput::Blocked ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents);
    thread->wait();
    if (cursor) QApplication::restoreOverrideCursor();
    if (error) std::rethrow_exception(error);
}

}  // namespace tavimor
