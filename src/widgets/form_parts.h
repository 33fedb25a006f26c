#pragma once
// Small builders the panels are made of.
#include <QBoxLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "widgets/styles.h"

namespace tavimor::form {

// `widget` inside a layout that keeps the given space around it.
inline QHBoxLayout* padded(QWidget* widget, int left, int top, int right, int bottom) {
    auto* box = new QHBoxLayout();
    box->setContentsMargins(left, top, right, bottom);
    box->addWidget(widget);
    return box;
}

// A push button `width_chars` characters wide.
inline QPushButton* make_button(QWidget* parent, const QString& text, const char* name, int width_chars) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setMinimumWidth(style::char_width(button, width_chars));
    return button;
}

// An entry `width_chars` characters wide, the buddy of `label` and named after it.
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

// A grid with no margins or spacing, added to the panel's own layout.
inline QGridLayout* panel_grid(QGroupBox* panel) {
    auto* grid = new QGridLayout();
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    static_cast<QBoxLayout*>(panel->layout())->addLayout(grid);
    return grid;
}

// Gives a panel its title and its inner layout, 10 pixels from every edge.
inline QVBoxLayout* set_up_panel(QGroupBox* panel, const QString& title) {
    panel->setTitle(title);
    auto* inner = new QVBoxLayout(panel);
    inner->setContentsMargins(10, 10, 10, 10);
    return inner;
}

// Inserts `panel` into a tab below the panels already there.
inline void add_panel_to_tab(QWidget* tab, QWidget* panel, int space_above, int space_below) {
    auto* layout = static_cast<QVBoxLayout*>(tab->layout());
    const int at = layout->count() - 1;  // above the closing stretch
    layout->insertSpacing(at, space_above);
    layout->insertWidget(at + 1, panel);
    layout->insertSpacing(at + 2, space_below);
}

}  // namespace tavimor::form
