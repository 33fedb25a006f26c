#include "widgets/secret_field.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

#include "directory/account_changes.h"
#include "widgets/secret_clipboard.h"

namespace tavimor {

SecretField::SecretField(QWidget* parent) : SecretField(QString(), parent) {}

SecretField::SecretField(const QString& text, QWidget* parent) : QLineEdit(text, parent) {
    setReadOnly(true);
    setDragEnabled(false);  // a drag would hand the text to any program, unmarked
}

void SecretField::copy_selection() const {
    QString selected = selectedText();
    if (!selected.isEmpty()) copy_secret_to_clipboard(selected);
    wipe_text(selected);  // a part of the text is a copy of its own
}

bool SecretField::event(QEvent* event) {
    // A read-only QLineEdit leaves Ctrl+C to the window's shortcuts; this one keeps it.
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event) == QKeySequence::Copy) {
        event->accept();
        return true;
    }
    return QLineEdit::event(event);
}

void SecretField::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Copy) {
        copy_selection();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void SecretField::mouseReleaseEvent(QMouseEvent* event) {
    // All QLineEdit does at a left-button release of a read-only field
    // without drag and drop is copy the selection to the primary selection.
    if (event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void SecretField::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    if (!menu) return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (QAction* action : menu->actions()) {
        if (action->objectName() != "edit-copy") continue;
        disconnect(action, &QAction::triggered, this, &QLineEdit::copy);
        connect(action, &QAction::triggered, this, [this] { copy_selection(); });
    }
    menu->popup(event->globalPos());
}

}  // namespace tavimor
