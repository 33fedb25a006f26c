#pragma once
// What a copy of a secret leaves on the clipboard, and the right-click menu's
// "Copy" of a field, for the tests of the fields that show passwords.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTimer>

namespace tavimor::testing {

// Opens `field`'s context menu as a right click does, triggers its action
// named `name` and closes it again.
inline void trigger_in_context_menu(QLineEdit* field, const QString& name, bool enabled) {
    const QPoint at = field->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, field->mapToGlobal(at));
    QCoreApplication::sendEvent(field, &event);
    QMenu* menu = field->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    QAction* chosen = nullptr;
    for (QAction* action : menu->actions())
        if (action->objectName() == name) chosen = action;
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->isEnabled(), enabled);
    chosen->trigger();
    menu->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The context menu's "Copy", enabled while text is selected.
inline void copy_by_context_menu(QLineEdit* field) {
    trigger_in_context_menu(field, "edit-copy", field->hasSelectedText());
}

// The context menu's "Select All", enabled while not all of the text is selected.
inline void select_all_by_context_menu(QLineEdit* field) {
    trigger_in_context_menu(field, "select-all", field->selectedText() != field->text());
}

// The clipboard holds `secret` marked for clipboard managers, with the
// clearing timer running; when the timer fires, the clipboard is emptied.
inline void expect_secret_copy_then_cleared(const QString& secret) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), secret);
    EXPECT_EQ(data->data("x-kde-passwordManagerHint"), QByteArray("secret"));
    auto* timer = qApp->findChild<QTimer*>("secret_clipboard_timer");
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    QMetaObject::invokeMethod(timer, "timeout");
    EXPECT_EQ(clipboard->text(), "");
    EXPECT_FALSE(timer->isActive());
}

}  // namespace tavimor::testing
