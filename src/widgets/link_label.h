#pragma once
// A label that acts on a press of the first mouse button (the footer and About links).
#include <QLabel>
#include <QMouseEvent>
#include <functional>

namespace tavimor {

class LinkLabel : public QLabel {
public:
    LinkLabel(const QString& text, std::function<void()> on_press, QWidget* parent)
        : QLabel(text, parent), on_press_(std::move(on_press)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && on_press_) on_press_();
        QLabel::mousePressEvent(event);
    }

private:
    std::function<void()> on_press_;
};

}  // namespace tavimor
