#include "widgets/detail_row.h"

#include <algorithm>
#include <cmath>

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>

#include "widgets/styles.h"

namespace tavimor {

namespace {

constexpr int DETAIL_WRAP_PIXELS = 280;

// The value of a detail row: wrapped at a fixed width like a Tk label with a
// wrap length, so a long DN without spaces breaks inside the word instead of
// widening the dialog or being cut off.
class DetailValue : public QLabel {
public:
    using QLabel::QLabel;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return laid_out_height(std::min(width, DETAIL_WRAP_PIXELS)); }
    QSize sizeHint() const override {
        const int natural = fontMetrics().horizontalAdvance(text()) + 2;
        const int width = std::min(natural, DETAIL_WRAP_PIXELS);
        return {width, laid_out_height(width)};
    }
    QSize minimumSizeHint() const override { return {0, fontMetrics().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        QTextLayout layout(text(), font());
        lay_out(layout, std::min(width(), DETAIL_WRAP_PIXELS));
        // Vertically centred in the row, as the label beside it.
        const qreal top = (height() - layout.boundingRect().height()) / 2;
        layout.draw(&painter, QPointF(0, std::max<qreal>(0, top)));
    }

private:
    void lay_out(QTextLayout& layout, int width) const {
        QTextOption option(Qt::AlignLeft);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal y = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::max(1, width));
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
    }
    int laid_out_height(int width) const {
        QTextLayout layout(text(), font());
        lay_out(layout, width);
        return std::max(fontMetrics().height(), static_cast<int>(std::ceil(layout.boundingRect().height())));
    }
};

}  // namespace

void copy_to_clipboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

void add_detail_row(QWidget* parent, const QString& label, const QString& value, const QString& color) {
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
    text->setTextFormat(Qt::PlainText);  // a directory value, never markup
    text->setFont(style::ui_font(9));
    text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    text->setSizePolicy(policy);
    if (!color.isEmpty()) {
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, QColor(color));
        text->setPalette(palette);
    }
    // The row's label names the value (the label-for relation); the value's
    // accessible name stays its own text, so a screen reader reads the value.
    name->setBuddy(text);
    layout->addWidget(name);
    layout->addWidget(text, 1);
    if (parent->layout()) parent->layout()->addWidget(row);
}

}  // namespace tavimor
