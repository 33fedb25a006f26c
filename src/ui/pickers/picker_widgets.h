#pragma once
// Small building blocks shared by the picker windows.
#include <QBoxLayout>
#include <QDialog>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPushButton>

#include "widgets/styles.h"

namespace tavimor::pickers {

// A button `chars` characters wide; light or primary. Never a default button,
// so Return in an entry does not press it.
inline QPushButton* make_button(QWidget* parent, const QString& text, const char* name, int chars, bool light) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    if (light) style::make_light(button);
    button->setMinimumWidth(style::char_width(button, chars));
    return button;
}

// `widget` with the given outer spacing, as one layout item.
inline QHBoxLayout* padded(QWidget* widget, int left, int top, int right, int bottom) {
    auto* box = new QHBoxLayout();
    box->setContentsMargins(left, top, right, bottom);
    box->addWidget(widget);
    return box;
}

// A picker window over the main window: titled, sized, modal, deleted when closed.
inline void set_up_window(QDialog* dialog, const char* name, const QString& title, int width, int height) {
    dialog->setObjectName(name);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    dialog->resize(width, height);
    dialog->setWindowModality(Qt::ApplicationModal);
}

inline QListWidget* make_list(QWidget* parent, const char* name, QAbstractItemView::SelectionMode mode) {
    auto* list = new QListWidget(parent);
    list->setObjectName(name);
    list->setSelectionMode(mode);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return list;
}

// The same for a list over a model of its own (long lists: every line the same height).
inline QListView* make_list_view(QWidget* parent, const char* name, QAbstractItemView::SelectionMode mode) {
    auto* list = new QListView(parent);
    list->setObjectName(name);
    list->setSelectionMode(mode);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list->setUniformItemSizes(true);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return list;
}

inline QLabel* make_hint(QWidget* parent, const QString& text, const char* name) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setStyleSheet("color: " + style::HINT_GRAY + ";");
    return label;
}

// The bottom row: `buttons` packed from the right (first = rightmost), 5
// pixels apart, 10 pixels from every edge.
inline QHBoxLayout* button_row(std::initializer_list<QPushButton*> buttons) {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(5);
    row->addStretch(1);
    std::vector<QPushButton*> ordered(buttons);
    for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) row->addWidget(*it);
    return row;
}

}  // namespace tavimor::pickers
