#include "app/idle_expiry.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include "platform/platform.h"

namespace tavimor {

namespace {

// Counts input anywhere in the program as activity. It only watches: every
// event goes on to its widget.
class ActivityWatcher : public QObject {
public:
    explicit ActivityWatcher(IdleExpiry* expiry) : QObject(expiry), expiry_(expiry) {}
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove: expiry_->record_activity(); break;
        default: break;
        }
        return false;
    }

private:
    IdleExpiry* expiry_;
};

}  // namespace

IdleExpiry::IdleExpiry(QObject* parent, const Clock& clock, std::function<void()> expire)
    : QObject(parent), clock_(clock), expire_(std::move(expire)) {
    setObjectName("idle_expiry");
    last_activity_ = clock_.seconds();
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(new ActivityWatcher(this));
    timer_ = new QTimer(this);
    timer_->setObjectName("idle_timer");
    timer_->setSingleShot(true);
    timer_->setInterval(CHECK_INTERVAL_MS);
    connect(timer_, &QTimer::timeout, this, &IdleExpiry::check);
    timer_->start();
}

void IdleExpiry::record_activity() { last_activity_ = clock_.seconds(); }

void IdleExpiry::check() {
    if (clock_.seconds() - last_activity_ > IDLE_TIMEOUT_SECONDS) {
        expire_();
        last_activity_ = clock_.seconds();
    }
    // Scheduled only after the expiry's box was closed, so checks never pile up.
    timer_->start();
}

}  // namespace tavimor
