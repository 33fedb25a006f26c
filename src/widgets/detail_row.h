#pragma once
// One "label: value" line of a lookup dialog, and the clipboard copy of its buttons.
#include <QString>

class QWidget;

namespace tavimor {

// Adds the row to `parent`'s layout; the value wraps at 280 pixels, inside
// long words too, and takes `color` when one is given.
void add_detail_row(QWidget* parent, const QString& label, const QString& value, const QString& color = {});
// Replaces the clipboard's content with `text`.
void copy_to_clipboard(const QString& text);

}  // namespace tavimor
