#include "widgets/styles.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>

namespace tavimor::style {

namespace {

const char* const BUTTON_STYLES = R"(
QPushButton {
    font-family: "Segoe UI"; font-size: 9pt;
    background-color: #0B2545; color: white;
    border: 0px; padding: 5px 10px;
}
QPushButton:hover, QPushButton:pressed { background-color: #123A66; color: white; }
QPushButton[buttonStyle="light"] { background-color: #E5E7EB; color: #1F2937; }
QPushButton[buttonStyle="light"]:hover, QPushButton[buttonStyle="light"]:pressed { background-color: #D1D5DB; color: #1F2937; }
QPushButton[buttonStyle="danger"] { background-color: #B91C1C; color: white; }
QPushButton[buttonStyle="danger"]:hover, QPushButton[buttonStyle="danger"]:pressed { background-color: #991B1B; color: white; }
QPushButton[buttonStyle="amber"] { background-color: #F59E0B; color: #1F2937; }
QPushButton[buttonStyle="amber"]:hover, QPushButton[buttonStyle="amber"]:pressed { background-color: #D97706; color: #1F2937; }
)";

// Gives every push button the hand cursor when it is first shown.
class ButtonCursor : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Polish)
            if (auto* button = qobject_cast<QPushButton*>(watched); button && !button->testAttribute(Qt::WA_SetCursor))
                button->setCursor(Qt::PointingHandCursor);
        return false;
    }
};

void set_style(QPushButton* button, const char* name) {
    button->setProperty("buttonStyle", name);
    button->style()->unpolish(button);
    button->style()->polish(button);
}

}  // namespace

QFont ui_font(int point_size, bool bold) {
    QFont font("Segoe UI", point_size);
    font.setBold(bold);
    return font;
}

QFont mono_font(int point_size) {
    QFont font("Consolas", point_size);
    font.setStyleHint(QFont::Monospace);
    return font;
}

void apply_application_defaults(QApplication& app) {
    app.setStyleSheet(app.styleSheet() + BUTTON_STYLES);
    app.installEventFilter(new ButtonCursor(&app));
}

void make_light(QPushButton* button) { set_style(button, "light"); }
void make_danger(QPushButton* button) { set_style(button, "danger"); }
void make_amber(QPushButton* button) { set_style(button, "amber"); }

void mask_password(QLineEdit* entry) {
    entry->setEchoMode(QLineEdit::Password);
    // An entry takes its mask character from its own style sheet only once
    // polished: polished first, it shows "*" whenever it is made (a page built
    // when its tab is first selected included), not only after the next
    // application-wide restyle.
    entry->ensurePolished();
    entry->setStyleSheet("lineedit-password-character: 42;");  // 42 is "*"
}

int char_width(const QWidget* widget, int chars) {
    return QFontMetrics(widget->font()).horizontalAdvance(QLatin1Char('0')) * chars + 8;
}

}  // namespace tavimor::style
