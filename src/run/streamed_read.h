#pragma once
// A read whose result a window shows as it comes (the workstation picker's
// list, page by page): it runs on a thread of its own over the connection it
// was given, and what it hands over reaches the window's thread in order.
// The window waits as for any read until the first part (or the end) has
// come, then stays free while the rest comes. Deleting the read, or stop()
// (the window closing), ends it at once: the connection is cut under the
// waiting thread, the thread is waited for, and nothing more is delivered.
// The thread never touches the window: it hands its parts to this object,
// which lives until the thread has ended.
#include <QObject>
#include <QString>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "directory/directory_connection.h"

class QEventLoop;

namespace tavimor {

class StreamedRead : public QObject {
public:
    // Queues `delivery` to run on the window's thread; answers false once the
    // read is to stop (then nothing more is delivered).
    using Deliver = std::function<bool(std::function<void()> delivery)>;
    // Runs on the read's thread; gives the error text, empty when all was read.
    using Work = std::function<QString(DirectoryConnection&, const Deliver&)>;
    // `on_end` runs on the window's thread once the work has ended and all it
    // delivered has run, with the work's error text (never after stop()).
    StreamedRead(QObject* parent, std::unique_ptr<DirectoryConnection> conn, Work work,
                 std::function<void(const QString& error)> on_end);
    ~StreamedRead() override;
    StreamedRead(const StreamedRead&) = delete;
    StreamedRead& operator=(const StreamedRead&) = delete;

    // Waits, as for any read, until the first delivery or the end has run.
    // Answers false when the wait was ended otherwise (the program quitting).
    bool wait_for_first();
    bool ended() const { return ended_; }
    void stop();

private:
    bool deliver(std::function<void()> delivery);
    void finish(QString error);
    void run_delivered();

    std::unique_ptr<DirectoryConnection> conn_;
    std::function<void(const QString&)> on_end_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;  // guarded by mutex_
    bool posted_ = false;                      // guarded by mutex_: a run of the queue is on its way
    bool delivered_any_ = false;
    bool ended_ = false;
    QEventLoop* waiting_ = nullptr;
    std::thread thread_;
};

}  // namespace tavimor
