#pragma once
// The progress of a long bulk run: a modal "done of total" dialog that keeps
// the windows painted on the one GUI thread while the run goes on, and takes
// no input (the run cannot be interrupted half-way, as before).
#include <QString>

class QProgressDialog;
class QWidget;

namespace tavimor {

class BulkProgress {
public:
    // Lists shorter than this finish too fast to need a dialog.
    static constexpr int MIN_NAMES_FOR_DIALOG = 50;

    BulkProgress(QWidget* parent, const QString& title, int total);
    ~BulkProgress();
    BulkProgress(const BulkProgress&) = delete;
    BulkProgress& operator=(const BulkProgress&) = delete;

    // One more name done.
    void advance();
    bool shown() const { return dialog_ != nullptr; }

private:
    QProgressDialog* dialog_ = nullptr;
    int total_ = 0;
    int done_ = 0;
};

}  // namespace tavimor
