#pragma once
// The progress of a long bulk run: a modal "done of total" dialog with a
// Cancel button, shown while the run goes on in the background. Cancel stops
// the run after the name in hand; the names not done are marked CANCELLED.
// The dialog stays up, saying "Cancelling…", until the run has returned.
#include <QString>
#include <atomic>
#include <functional>
#include <vector>

#include "directory/bulk_runner.h"

class QProgressBar;
class QProgressDialog;
class QWidget;

namespace tavimor {

class OperationLog;

class BulkProgress {
public:
    // Lists shorter than this finish too fast to need a dialog.
    static constexpr int MIN_NAMES_FOR_DIALOG = 50;

    BulkProgress(QWidget* parent, const QString& title, int total);
    ~BulkProgress();
    BulkProgress(const BulkProgress&) = delete;
    BulkProgress& operator=(const BulkProgress&) = delete;

    using Run = std::function<std::vector<BulkResult>(const BulkProgressCallback& progress,
                                                      const std::atomic<bool>& cancelled)>;
    // Runs `run` on another thread while the window keeps painting; `run`
    // reports each name done through `progress` (from its own thread).
    std::vector<BulkResult> run(const Run& run);
    bool shown() const { return dialog_ != nullptr; }

private:
    void show_done(size_t done);

    QProgressDialog* dialog_ = nullptr;
    QProgressBar* bar_ = nullptr;
    int total_ = 0;
    std::atomic<bool> cancelled_{false};
};

// The action-log rows of a bulk run, one per name in list order with the
// name's status, written a batch of names at a time (one write for each
// batch, as the run looked them up).
void log_bulk_results(OperationLog& log, const QString& action, const std::vector<BulkResult>& results,
                      const std::function<QString(const QString& name)>& target_of);

}  // namespace tavimor
