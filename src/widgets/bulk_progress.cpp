#include "widgets/bulk_progress.h"

#include <QCoreApplication>
#include <QProgressDialog>

namespace tavimor {

BulkProgress::BulkProgress(QWidget* parent, const QString& title, int total) : total_(total) {
    if (total < MIN_NAMES_FOR_DIALOG) return;
    dialog_ = new QProgressDialog(QString("0 of %1 done").arg(total), QString(), 0, total, parent);
    dialog_->setObjectName("bulk_progress");
    dialog_->setWindowTitle(title);
    dialog_->setWindowModality(Qt::ApplicationModal);
    dialog_->setMinimumDuration(0);
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->setValue(0);
    dialog_->show();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

BulkProgress::~BulkProgress() {
    if (dialog_) {
        dialog_->close();
        delete dialog_;
    }
}

void BulkProgress::advance() {
    ++done_;
    if (!dialog_) return;
    dialog_->setValue(done_);
    dialog_->setLabelText(QString("%1 of %2 done").arg(done_).arg(total_));
    // Paint, but take no input: the run goes on in this same thread.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace tavimor
