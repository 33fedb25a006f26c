#pragma once
// Helpers for driving the picker windows in tests.
#include <QCoreApplication>
#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <cstdlib>
#include <filesystem>

#include "app/ad_manager_app.h"

namespace tavimor::testing {

inline QStringList lines_of(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

// Runs the deletes of closed windows, so closed pickers are gone for good.
inline void flush_closed_windows() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

inline void press(QDialog* window, const char* button) { window->findChild<QPushButton*>(button)->click(); }

// Selects exactly the lines whose text starts with one of `prefixes`.
inline void select_lines(QListWidget* list, const QStringList& prefixes) {
    list->clearSelection();
    for (int i = 0; i < list->count(); ++i)
        for (const auto& p : prefixes)
            if (list->item(i)->text().startsWith(p)) list->item(i)->setSelected(true);
}

// A real double click on the line or node at `index`, as the operator makes it.
inline void double_click(QAbstractItemView* view, const QModelIndex& index) {
    const QPoint at = view->visualRect(index).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
}
inline void double_click(QListWidget* list, int row) { double_click(list, list->model()->index(row, 0)); }
inline void double_click(QTreeWidget* tree, QTreeWidgetItem* item) { double_click(tree, tree->indexFromItem(item)); }

inline QTreeWidgetItem* node_with_dn(QTreeWidget* tree, const QString& dn) {
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toString() == dn) return *it;
    return nullptr;
}

// Saves a screenshot when TAVIMOR_SHOT_DIR names a folder (never in CI).
inline void screenshot(QWidget* widget, const char* name) {
    const char* dir = std::getenv("TAVIMOR_SHOT_DIR");
    if (!dir || !*dir) return;
    std::filesystem::create_directories(dir);
    widget->grab().save(QString("%1/%2.png").arg(dir, name));
}

}  // namespace tavimor::testing
