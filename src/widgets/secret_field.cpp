#include "widgets/secret_field.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QStyleHints>

#include "directory/account_changes.h"
#include "widgets/secret_clipboard.h"

namespace tavimor {

SecretField::SecretField(QWidget* parent) : SecretField(QString(), parent) {}

SecretField::SecretField(const QString& text, QWidget* parent) : QLineEdit(text, parent) {
    setReadOnly(true);
    setDragEnabled(false);  // a drag would hand the text to any program, unmarked
    connect(this, &QLineEdit::selectionChanged, this, [this] { drop_primary_selection(); });
}

void SecretField::copy_selection() const {
    if (echoMode() != QLineEdit::Normal) return;  // as QLineEdit itself: a masked text is not copied
    QString selected = selectedText();
    const bool copied = !selected.isEmpty();
    if (copied) copy_secret_to_clipboard(selected);
    wipe_text(selected);  // a part of the text is a copy of its own
    if (copied && on_copied_) on_copied_();
}

bool SecretField::event(QEvent* event) {
    // A read-only QLineEdit leaves Ctrl+C to the window's shortcuts; this one keeps it.
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event) == QKeySequence::Copy) {
        event->accept();
        return true;
    }
    // Only after input: other events (a deferred delete) may leave no field behind.
    const QEvent::Type type = event->type();
    const bool input = type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::MouseButtonPress ||
                       type == QEvent::MouseButtonRelease || type == QEvent::MouseButtonDblClick ||
                       type == QEvent::MouseMove || type == QEvent::FocusIn || type == QEvent::InputMethod;
    const QPointer<SecretField> alive(this);  // a key may end the dialog and the field with it
    const bool handled = QLineEdit::event(event);
    if (input && alive) drop_primary_selection();
    return handled;
}

// QLineEdit puts a selection made with the keyboard on the X11 primary
// selection as it handles the key; taken off again here, before the event
// loop can hand it to another program.
void SecretField::drop_primary_selection() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection() || !clipboard->ownsSelection()) return;
    const QString held = clipboard->text(QClipboard::Selection);
    if (!held.isEmpty() && text().contains(held)) clipboard->clear(QClipboard::Selection);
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

// The read-only QLineEdit's own menu (Copy, Select All) in its words, with
// a Copy that cannot reach QLineEdit::copy and the plain clipboard.
void SecretField::contextMenuEvent(QContextMenuEvent* event) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto add = [menu](const char* text, QKeySequence::StandardKey key, const char* name, bool enabled) {
        QString label = QLineEdit::tr(text);
        if (QGuiApplication::styleHints()->showShortcutsInContextMenus())
            label += '\t' + QKeySequence(key).toString(QKeySequence::NativeText);
        QAction* action = menu->addAction(label);
        action->setObjectName(name);
        if (QIcon::hasThemeIcon(name)) action->setIcon(QIcon::fromTheme(name));
        action->setEnabled(enabled);
        return action;
    };
    QAction* copy = add("&Copy", QKeySequence::Copy, "edit-copy", hasSelectedText() && echoMode() == QLineEdit::Normal);
    connect(copy, &QAction::triggered, this, [this] { copy_selection(); });
    menu->addSeparator();
    QAction* all = add("Select All", QKeySequence::SelectAll, "select-all",
                       !text().isEmpty() && selectionLength() < text().size());
    connect(all, &QAction::triggered, this, &QLineEdit::selectAll);
    menu->popup(event->globalPos());
}

}  // namespace tavimor
