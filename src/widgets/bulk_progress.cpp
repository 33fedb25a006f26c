/*
 * Runs a bulk job in the background and shows its count in a modal dialog with a Cancel button.
 * The job gets a callback that only posts counts, and the cancelled_ flag that the button sets.
 */
#include "widgets/bulk_progress.h"

#include <QMetaObject>
#include <QProgressDialog>

#include "widgets/background.h"

namespace tavimor {

BulkProgress::BulkProgress(QWidget* parent, const QString& title, int total) : total_(total) {
    // With a total of 49 dialog_ stays null, which the other methods test for; 50 gets the dialog.
    if (total < MIN_NAMES_FOR_DIALOG) return;
    dialog_ = new QProgressDialog(QString("0 of %1 done").arg(total), "Cancel", 0, total, parent);
    dialog_->setObjectName("bulk_progress");
    dialog_->setWindowTitle(title);
    dialog_->setWindowModality(Qt::ApplicationModal);
    dialog_->setMinimumDuration(0);
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->setValue(0);
    QObject::connect(dialog_, &QProgressDialog::canceled, dialog_, [this] { cancelled_ = true; });
    dialog_->show();
}

BulkProgress::~BulkProgress() {
    if (dialog_) {
        dialog_->close();
        delete dialog_;
    }
}

std::vector<BulkResult> BulkProgress::run(const Run& run) {
    const BulkProgressCallback progress = [this](size_t done) {
        // Queued to the dialog's own thread. With the dialog as context, calls still pending when
        // the destructor deletes it are dropped.
        if (dialog_) QMetaObject::invokeMethod(dialog_, [this, done] { show_done(done); }, Qt::QueuedConnection);
    };
    // With the dialog shown, it alone takes input (its Cancel button).
    return in_background([&] { return run(progress, cancelled_); },
                         dialog_ ? WindowInput::ModalDialogOnly : WindowInput::Blocked);
}

void BulkProgress::show_done(size_t done) {
    // A count still queued when Cancel is pressed must not touch the dialog again.
    if (!dialog_ || cancelled_) return;
    dialog_->setValue(static_cast<int>(done));
    dialog_->setLabelText(QString("%1 of %2 done").arg(done).arg(total_));
}

}  // namespace tavimor
