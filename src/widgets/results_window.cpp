/*
 * Turns the results of a bulk run into plain text and shows it in a window of its own, with a
 * scrolling read-only view above a Close button. The text is complete before the window is made,
 * so later changes to `results` don't reach it.
 */
#include "widgets/results_window.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "widgets/styles.h"

namespace tavimor {

QWidget* ResultsWindow::show_results(QWidget* parent, const QString& title, const std::vector<BulkResult>& results) {
    // The count and the lines in one pass over the results.
    QString lines;
    int ok = 0;
    for (const auto& r : results) {
        if (succeeded(r)) ++ok;
        lines += r.name;
        lines += QLatin1String(": ");
        lines += r.status;
        lines += QLatin1Char('\n');
    }

    auto* window = new ResultsWindow(parent);
    window->setObjectName("results_window");
    // Closing deletes the window and its child widgets, so a caller that keeps the returned
    // pointer must expect it to dangle after that.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title);
    window->resize(460, 420);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    auto* text = new QPlainTextEdit(window);
    text->setObjectName("txt_results");
    text->setAccessibleName(title);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setWordWrapMode(QTextOption::WordWrap);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The lines are joined on after both arg() calls, so a name containing "%1" is shown as it
    // stands. An empty list gives "0/0 succeeded".
    text->setPlainText(QString("%1/%2 succeeded\n\n").arg(ok).arg(results.size()) + lines);
    text->setReadOnly(true);
    layout->addWidget(text, 1);
    auto* close = new QPushButton("Close", window);
    close->setObjectName("btn_close");
    close->setMinimumWidth(style::char_width(close, 12));
    QObject::connect(close, &QPushButton::clicked, window, &QWidget::close);
    layout->addWidget(close, 0, Qt::AlignHCenter);
    window->show();  // not modal: the operation ends while it stays open
    return window;
}

}  // namespace tavimor
