#pragma once
// The results window of a bulk run: "{ok}/{total} succeeded", then one
// "name: status" line per listed name.
#include <QString>
#include <QWidget>
#include <vector>

#include "directory/bulk_runner.h"

namespace tavimor {

class ResultsWindow : public QWidget {
    Q_OBJECT
public:
    // Opens the window (not modal) and returns at once; it deletes itself when closed.
    static QWidget* show_results(QWidget* parent, const QString& title, const std::vector<BulkResult>& results);

private:
    explicit ResultsWindow(QWidget* parent) : QWidget(parent, Qt::Window) {}
};

}  // namespace tavimor
