#pragma once
// The program's colours, fonts and button styles, defined once.
#include <QFont>
#include <QString>

class QApplication;
class QLineEdit;
class QPushButton;
class QWidget;

namespace tavimor::style {

inline const QString NAVY = "#0B2545";
inline const QString NAVY_HOVER = "#123A66";
inline const QString RED = "#B91C1C";
inline const QString GREEN = "#15803D";
inline const QString LINK_BLUE = "#2563EB";
inline const QString HINT_GRAY = "#666666";  // Tk's "gray40"
inline const QString HEADER_SUBTITLE = "#B8C4D9";

// Segoe UI at the given point size (the system's fallback where it is missing).
QFont ui_font(int point_size, bool bold = false);
QFont mono_font(int point_size);

// Application-wide defaults: every push button takes the primary style and the
// hand cursor unless it is given one of the other styles.
void apply_application_defaults(QApplication& app);

void make_light(QPushButton* button);
void make_danger(QPushButton* button);
void make_amber(QPushButton* button);

// A password entry: every typed character is shown as "*", whatever the platform's own mask.
void mask_password(QLineEdit* entry);

// Pixel width of `chars` average characters in the widget's own font.
int char_width(const QWidget* widget, int chars);

}  // namespace tavimor::style
