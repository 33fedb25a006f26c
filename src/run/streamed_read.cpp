/*
 * Passes closures from a worker thread to the thread this object lives on: deliver() queues them
 * under the mutex, and run_delivered() takes the whole queue and runs it in order. The end goes
 * through the same queue, so it comes behind the parts. stop() refuses further deliveries, then
 * cuts the connection and joins the worker.
 */
#include "run/streamed_read.h"

#include <QEventLoop>
#include <QPointer>

#include "run/background.h"

namespace tavimor {

StreamedRead::StreamedRead(QObject* parent, std::unique_ptr<DirectoryConnection> conn, Work work,
                           std::function<void(const QString& error)> on_end)
    : QObject(parent), conn_(std::move(conn)), on_end_(std::move(on_end)) {
    thread_ = std::thread([this, work = std::move(work)] {
        QString error;
        try {
            error = work(*conn_, [this](std::function<void()> delivery) { return deliver(std::move(delivery)); });
        } catch (const std::exception& e) {
            error = QString::fromStdString(e.what());
        }
        // The connection is closed by the thread that used it; stop() no longer reaches it.
        std::unique_ptr<DirectoryConnection> done;
        {
            std::lock_guard lock(mutex_);
            done = std::move(conn_);
        }
        // Destroyed outside the lock, so a slow close does not hold up stop() at the mutex.
        done.reset();
        finish(std::move(error));
    });
}

StreamedRead::~StreamedRead() { stop(); }

void StreamedRead::stop() {
    // Set before the queue is cleared, so deliver() cannot refill it afterwards.
    stopping_ = true;
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        queue_.clear();
        // The thread may be waiting for the server: cutting the socket ends that wait.
        if (conn_) conn_->cut();
    }
    thread_.join();
    queue_.clear();
    if (waiting_) waiting_->quit();
}

bool StreamedRead::deliver(std::function<void()> delivery) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(delivery));
    // Three parts queued before the event loop turns post one call, which runs all three.
    if (!posted_) {
        posted_ = true;
        QMetaObject::invokeMethod(this, &StreamedRead::run_delivered, Qt::QueuedConnection);
    }
    return true;
}

void StreamedRead::finish(QString error) {
    deliver([this, error = std::move(error)] {
        ended_ = true;
        if (on_end_) on_end_(error);
    });
}

void StreamedRead::run_delivered() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(queue_);
        posted_ = false;
    }
    for (auto& delivery : batch) {
        // A delivery may itself call stop(), which cannot clear this local batch.
        if (stopping_) return;
        delivery();
        delivered_any_ = true;
    }
    if (waiting_) waiting_->quit();
}

bool StreamedRead::wait_for_first() {
    if (delivered_any_) return true;
    QEventLoop loop;
    waiting_ = &loop;
    const QPointer<StreamedRead> self(this);
    wait_in_loop(loop);
    // Events handled in the loop may have deleted this object, so no member is touched before this
    // check.
    if (!self) return false;
    waiting_ = nullptr;
    return delivered_any_;
}

}  // namespace tavimor
