#pragma once
// Steps the computer operations share.
#include <QPushButton>
#include <QString>
#include <optional>
#include <string>

#include "widgets/styles.h"

namespace tavimor {

// A push button of the computer panels, `width_chars` characters wide.
inline QPushButton* make_button(QWidget* parent, const QString& text, const char* name, int width_chars) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setMinimumWidth(style::char_width(button, width_chars));
    return button;
}

class ADManagerApp;
class DirectoryConnection;

// The computer's DN for a single-object operation. Nothing after the
// "Computer not found" box, or after an "Error" box with the client's message
// when the lookup itself raised; in both cases the connection is closed and no
// action-log row is due.
std::optional<std::string> resolve_computer_dn(ADManagerApp& app, DirectoryConnection& conn,
                                               const QString& computername);

}  // namespace tavimor
