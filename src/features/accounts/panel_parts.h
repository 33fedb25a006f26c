#pragma once
// Small builders shared by the account panels.
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "widgets/styles.h"

namespace tavimor::accounts_ui {

// `widget` inside a layout that keeps the given space around it.
inline QHBoxLayout* padded(QWidget* widget, int left, int top, int right, int bottom) {
    auto* box = new QHBoxLayout();
    box->setContentsMargins(left, top, right, bottom);
    box->addWidget(widget);
    return box;
}

inline QPushButton* make_button(QWidget* parent, const QString& text, const char* name, int width_chars) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setMinimumWidth(style::char_width(button, width_chars));
    return button;
}

inline QLineEdit* make_entry(QWidget* parent, QLabel* label, const char* name, int width_chars) {
    auto* entry = new QLineEdit(parent);
    entry->setObjectName(name);
    entry->setFixedWidth(style::char_width(entry, width_chars));
    label->setBuddy(entry);
    entry->setAccessibleName(label->text());
    return entry;
}

// A west-aligned label in `column` and its entry in the next column, 2 pixels above and below both.
inline QLineEdit* add_labelled_entry(QGridLayout* grid, QWidget* parent, int row, const QString& label_text,
                                     const char* name, int width_chars, int column = 0, int label_left = 0) {
    auto* label = new QLabel(label_text, parent);
    auto* entry = make_entry(parent, label, name, width_chars);
    grid->addLayout(padded(label, label_left, 2, 6, 2), row, column, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addLayout(padded(entry, 0, 2, 0, 2), row, column + 1, Qt::AlignLeft | Qt::AlignVCenter);
    return entry;
}

}  // namespace tavimor::accounts_ui
