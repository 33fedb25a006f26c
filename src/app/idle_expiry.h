#pragma once
// Ends an idle session: after two hours without input the admin password is
// cleared. Key presses, mouse presses and pointer motion anywhere in the
// program count as activity.
#include <QObject>
#include <functional>

class QTimer;

namespace tavimor {

class Clock;

class IdleExpiry : public QObject {
    Q_OBJECT
public:
    static constexpr int IDLE_TIMEOUT_SECONDS = 7200;
    static constexpr int CHECK_INTERVAL_MS = 60000;

    // `expire` runs when the session has been idle too long.
    IdleExpiry(QObject* parent, const Clock& clock, std::function<void()> expire);

    void record_activity();
    // The check the timer runs; the next one is scheduled after `expire` returns.
    void check();
    double last_activity() const { return last_activity_; }
    void set_last_activity(double seconds) { last_activity_ = seconds; }

private:
    const Clock& clock_;
    std::function<void()> expire_;
    QTimer* timer_ = nullptr;
    double last_activity_ = 0;
};

}  // namespace tavimor
