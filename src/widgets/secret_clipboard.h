#pragma once
// Secrets on the clipboard and on screen. A copied password is marked so that
// clipboard managers and Windows' clipboard history leave it out, and it is
// taken off the clipboard again after a while, and when the program ends, if
// the clipboard still holds it. Windows that show a secret are marked so that
// the idle expiry can close them with the password.
#include <QString>

class QWidget;

namespace tavimor {

// How long a copied secret stays on the clipboard.
constexpr int SECRET_CLIPBOARD_MS = 30000;

// Copies `secret` and starts the clearing timer ("secret_clipboard_timer", a
// child of the application object).
void copy_secret_to_clipboard(const QString& secret);

// Empties the clipboard now if it still holds the last secret copied.
void clear_secret_from_clipboard();

// Marks `window` as one that shows a secret.
void mark_secret_window(QWidget* window);

// Closes every open window marked by mark_secret_window.
void close_secret_windows();

}  // namespace tavimor
