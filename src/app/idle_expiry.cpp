// Clears the admin password after two hours without input.
#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QTimer>

#include "app/ad_manager_app.h"
#include "widgets/dialogs.h"

namespace tavimor {

namespace {

constexpr int IDLE_CHECK_INTERVAL_MS = 60000;

// Counts key presses, mouse presses and pointer motion anywhere in the
// program as activity. It only watches: every event goes on to its widget.
class ActivityWatcher : public QObject {
public:
    explicit ActivityWatcher(ADManagerApp* app) : QObject(app), app_(app) {}
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
            app_->_reset_activity_timer();
            break;
        default:
            break;
        }
        return false;
    }

private:
    ADManagerApp* app_;
};

}  // namespace

void ADManagerApp::start_idle_check() {
    last_activity = clock().seconds();
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(new ActivityWatcher(this));
    idle_timer = new QTimer(this);
    idle_timer->setObjectName("idle_timer");
    idle_timer->setSingleShot(true);
    idle_timer->setInterval(IDLE_CHECK_INTERVAL_MS);
    connect(idle_timer, &QTimer::timeout, this, &ADManagerApp::_check_idle_timeout);
    idle_timer->start();
}

void ADManagerApp::_reset_activity_timer() { last_activity = clock().seconds(); }

void ADManagerApp::_check_idle_timeout() {
    if (clock().seconds() - last_activity > IDLE_TIMEOUT_SECONDS) _expire_session();
    // Scheduled only after the expiry's box was closed, so checks never pile up.
    idle_timer->start();
}

void ADManagerApp::_expire_session() {
    if (!txt_password->text().isEmpty()) {
        txt_password->clear();
        dialogs().show_warning(root, "Session Expired",
                               "No activity detected for 2 hours. Please re-enter the admin password to continue.");
    }
    last_activity = clock().seconds();
}

}  // namespace tavimor
