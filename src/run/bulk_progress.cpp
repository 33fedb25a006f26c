#include "run/bulk_progress.h"

#include <QCloseEvent>
#include <QMetaObject>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>

#include "directory/resolvers.h"
#include "run/background.h"
#include "storage/operation_log.h"

namespace tavimor {

namespace {

// Stays up until the run has returned: Cancel, Escape and the title bar ask
// the run to stop instead of closing the dialog, which would give the window
// back to the operator while the batch in hand still runs.
class RunProgressDialog : public QProgressDialog {
public:
    RunProgressDialog(const QString& label, int total, QWidget* parent)
        : QProgressDialog(label, "Cancel", 0, total, parent) {
        // QProgressDialog hides itself on cancel; it reports the request instead.
        QObject::disconnect(this, SIGNAL(canceled()), this, SLOT(cancel()));
    }
    void reject() override { emit canceled(); }

protected:
    void closeEvent(QCloseEvent* event) override {
        emit canceled();
        event->ignore();
    }
};

}  // namespace

BulkProgress::BulkProgress(QWidget* parent, const QString& title, int total) : total_(total) {
    if (total < MIN_NAMES_FOR_DIALOG) return;
    dialog_ = new RunProgressDialog(QString("0 of %1 done").arg(total), total, parent);
    dialog_->setObjectName("bulk_progress");
    dialog_->setWindowTitle(title);
    dialog_->setWindowModality(Qt::ApplicationModal);
    dialog_->setMinimumDuration(0);
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    // The count goes to the bar itself: QProgressDialog::setValue runs the
    // event loop of a modal dialog, where a Cancel or a later count could come
    // in between and be overwritten by this one.
    bar_ = new QProgressBar(dialog_);
    bar_->setRange(0, total);
    bar_->setValue(0);
    dialog_->setBar(bar_);
    QObject::connect(dialog_, &QProgressDialog::canceled, dialog_, [this] {
        if (cancelled_.exchange(true)) return;
        dialog_->setLabelText("Cancelling\u2026");
        if (auto* button = dialog_->findChild<QPushButton*>()) button->setEnabled(false);
    });
    dialog_->show();
}

BulkProgress::~BulkProgress() {
    // Deleted, not closed: a close would ask for a cancel.
    delete dialog_;
}

std::vector<BulkResult> BulkProgress::run(const Run& run) {
    const BulkProgressCallback progress = [this](size_t done) {
        if (dialog_)
            QMetaObject::invokeMethod(
                dialog_, [this, done] { show_done(done); }, Qt::QueuedConnection);
    };
    // With the dialog shown, it alone takes input (its Cancel button).
    return in_background([&] { return run(progress, cancelled_); },
                         dialog_ ? WindowInput::ModalDialogOnly : WindowInput::Blocked, dialog_);
}

void BulkProgress::show_done(size_t done) {
    if (!dialog_ || cancelled_) return;
    bar_->setValue(static_cast<int>(done));
    dialog_->setLabelText(QString("%1 of %2 done").arg(done).arg(total_));
}

void log_bulk_results(OperationLog& log, const QString& action, const std::vector<BulkResult>& results,
                      const std::function<QString(const QString& name)>& target_of) {
    for (size_t start = 0; start < results.size(); start += NAMES_PER_SEARCH) {
        std::vector<std::pair<QString, QString>> rows;
        for (size_t i = start; i < std::min(results.size(), start + NAMES_PER_SEARCH); ++i)
            rows.emplace_back(target_of(results[i].name), results[i].status);
        log.actions(action, rows);
    }
}

}  // namespace tavimor
