// Dialogs that several features share: the multiple-match picker, the results
// window of the bulk operations, the clipboard copy and the detail row.
#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>

#include "app/ad_manager_app.h"
#include "widgets/styles.h"

namespace tavimor {

namespace {

// An upper limit, not a fixed width: in a row 500 pixels wide the text still wraps at 280.
// Measuring and painting must apply the same limit, or the painted lines would not fit the height
// reserved for them.
constexpr int DETAIL_WRAP_PIXELS = 280;

// The value of a detail row: wrapped at a fixed width like a Tk label with a
// wrap length, so a long DN without spaces breaks inside the word instead of
// widening the dialog or being cut off.
class DetailValue : public QLabel {
public:
    using QLabel::QLabel;

    // Makes the layout ask for the height at the width it really gives, so that a row grows when
    // its value wraps.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return laid_out_height(std::min(width, DETAIL_WRAP_PIXELS)); }
    // The two extra pixels keep a value that just fits on one line. Text 100 pixels long asks for
    // a width of 102; text 600 pixels long asks for 280 and the height of at least three lines.
    QSize sizeHint() const override {
        const int natural = fontMetrics().horizontalAdvance(text()) + 2;
        const int width = std::min(natural, DETAIL_WRAP_PIXELS);
        return {width, laid_out_height(width)};
    }
    // No minimum width, so a long value never forces the dialog wider; it wraps into more lines
    // instead.
    QSize minimumSizeHint() const override { return {0, fontMetrics().height()}; }

protected:
    // Draws the text without QLabel's own painting, so the label's alignment and rich text have no
    // effect here. The pen follows the palette's foreground role, which is how _add_detail_row
    // colours a value.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        QTextLayout layout(text(), font());
        lay_out(layout, std::min(width(), DETAIL_WRAP_PIXELS));
        // Vertically centred in the row, as the label beside it.
        const qreal top = (height() - layout.boundingRect().height()) / 2;
        // Text taller than the widget would get a negative offset; starting at 0 keeps its first
        // line visible.
        layout.draw(&painter, QPointF(0, std::max<qreal>(0, top)));
    }

private:
    // Breaks the text into lines stacked from y = 0. Both laid_out_height and paintEvent go
    // through here, so what is measured and what is drawn break at the same places.
    void lay_out(QTextLayout& layout, int width) const {
        QTextOption option(Qt::AlignLeft);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal y = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // At least one pixel, since a layout may offer a width of zero.
            line.setLineWidth(std::max(1, width));
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
    }
    int laid_out_height(int width) const {
        QTextLayout layout(text(), font());
        lay_out(layout, width);
        // Rounded up so that a fraction of a pixel does not cut the last line; an empty value
        // still takes the height of one line.
        return std::max(fontMetrics().height(), static_cast<int>(std::ceil(layout.boundingRect().height())));
    }
};

}  // namespace

// Blocks in the dialog's own event loop and returns a copy of the chosen entry, or nothing when
// the operator backs out. List rows are added in the order of the entries and must stay unsorted,
// because the row number is used as the index into them.
std::optional<DirectoryEntry> ADManagerApp::_pick_from_multiple_entries(
    const std::vector<DirectoryEntry>& entries, const QString& title,
    const std::function<QString(const DirectoryEntry&)>& describe) {
    QDialog dialog(root);
    dialog.setObjectName("picker_dialog");
    dialog.setWindowTitle(title);
    dialog.resize(420, 320);
    dialog.setWindowModality(Qt::ApplicationModal);

    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(0, 0, 0, 10);
    layout->setSpacing(0);
    auto* heading = new QLabel(QString("%1 matches \u2014 select one:").arg(entries.size()), &dialog);
    heading->setObjectName("lbl_matches");
    heading->setAlignment(Qt::AlignCenter);
    heading->setContentsMargins(0, 8, 0, 8);
    layout->addWidget(heading);

    auto* list = new QListWidget(&dialog);
    list->setObjectName("lst_matches");
    list->setAccessibleName(heading->text());
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    for (const auto& entry : entries) list->addItem(describe(entry));
    // Nothing is preselected, so pressing Select straight away cannot take the first match by
    // accident.
    list->setCurrentRow(-1, QItemSelectionModel::Clear);
    heading->setBuddy(list);
    auto* list_holder = new QHBoxLayout();
    list_holder->setContentsMargins(10, 0, 10, 10);
    list_holder->addWidget(list);
    layout->addLayout(list_holder, 1);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(10, 0, 10, 0);
    buttons->setSpacing(5);
    buttons->addStretch(1);
    auto* cancel = new QPushButton("Cancel", &dialog);
    cancel->setObjectName("btn_cancel");
    // With auto-default off on both buttons, Enter pressed in the list triggers neither.
    cancel->setAutoDefault(false);
    style::make_light(cancel);
    cancel->setMinimumWidth(style::char_width(cancel, 12));
    auto* select = new QPushButton("Select", &dialog);
    select->setObjectName("btn_select");
    select->setAutoDefault(false);
    select->setMinimumWidth(style::char_width(select, 12));
    buttons->addWidget(cancel);
    buttons->addWidget(select);
    layout->addLayout(buttons);

    std::optional<DirectoryEntry> chosen;
    auto take_selection = [&] {
        // Asks for the selection and not the current row, because an item can be current, for
        // example through keyboard focus, without being selected.
        const auto selected = list->selectedItems();
        if (selected.isEmpty()) return;  // nothing chosen yet: the picker stays open
        const int row = list->row(selected.front());
        if (row < 0 || static_cast<size_t>(row) >= entries.size()) return;
        chosen = entries[static_cast<size_t>(row)];
        dialog.accept();
    };
    // The lambda holds locals by reference, which works because exec returns before they go out of
    // scope.
    QObject::connect(select, &QPushButton::clicked, &dialog, take_selection);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, take_selection);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    dialog.exec();  // Cancel and the title bar's close both end here without a choice
    return chosen;
}

// Success is read from the start of the status text, case-sensitively: "MOVED", "ADDED" and
// "Error: denied" give "2/3 succeeded". An operation that reports success with another word has to
// be added to the list below, or its results count as failed. The returned window deletes itself
// when closed, so a caller must not keep the pointer beyond that.
QWidget* ADManagerApp::_show_results_log(const QString& title, const std::vector<BulkResult>& results) {
    int ok = 0;
    QString lines;
    for (const auto& r : results) {
        for (const char* word : {"MOVED", "DELETED", "ADDED", "REMOVED"})
            if (r.status.startsWith(QLatin1String(word), Qt::CaseSensitive)) {
                ++ok;
                break;
            }
        lines += r.name + ": " + r.status + "\n";
    }

    // The parent owns the window, so it goes with the main window if it is still open then.
    auto* window = new QWidget(root, Qt::Window);
    window->setObjectName("results_window");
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
    // The result lines are appended after the arg calls, so a percent sign in a name or status is
    // never taken for a placeholder.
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

void ADManagerApp::_copy_to_clipboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

// Adds one name and value pair to the parent's layout. The parent needs its layout before the
// call, as the row is otherwise created but not placed. An empty colour keeps the palette's own.
void ADManagerApp::_add_detail_row(QWidget* parent, const QString& label, const QString& value, const QString& color) {
    auto* row = new QWidget(parent);
    row->setObjectName("detail_row");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 3, 0, 3);
    layout->setSpacing(0);
    auto* name = new QLabel(label, row);
    name->setObjectName("lbl_detail_name");
    name->setFont(style::ui_font(9, true));
    name->setFixedWidth(style::char_width(name, 14));
    name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* text = new DetailValue(value, row);
    text->setObjectName("lbl_detail_value");
    text->setFont(style::ui_font(9));
    text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    text->setAccessibleName(label);
    // Setting a policy replaces the label's old one entirely, so the height-for-width flag has to
    // be set on the new one.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    text->setSizePolicy(policy);
    if (!color.isEmpty()) {
        QPalette palette = text->palette();
        // WindowText is the role DetailValue paints with; another role would leave the colour
        // unchanged.
        palette.setColor(QPalette::WindowText, QColor(color));
        text->setPalette(palette);
    }
    name->setBuddy(text);
    layout->addWidget(name);
    layout->addWidget(text, 1);
    if (parent->layout()) parent->layout()->addWidget(row);
}

}  // namespace tavimor
