#pragma once
// Helpers for driving the picker windows in tests.
#include <gtest/gtest.h>

#include <QApplication>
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

namespace tavimor::testing {

// The seeded OUs the picker tests browse.
inline const std::string BASE = "DC=example,DC=com";
inline const std::string PICKERS = "OU=Pickers," + BASE;
inline const std::string ALPHA = "OU=Alpha," + PICKERS;

// The lines a list shows, top to bottom (a list widget or a view over a model).
inline QStringList lines_of(const QAbstractItemView* list) {
    QStringList out;
    const QAbstractItemModel* model = list->model();
    for (int i = 0; i < model->rowCount(); ++i) out << model->index(i, 0).data().toString();
    return out;
}

inline int selected_count(const QAbstractItemView* list) {
    return static_cast<int>(list->selectionModel()->selectedRows().size());
}

// Makes `row` current (and, as a click does, selected).
inline void set_current_row(QAbstractItemView* list, int row) { list->setCurrentIndex(list->model()->index(row, 0)); }

// The picker window shown now (user or group search, workstation, OU tree
// or favourites quick-pick), or null.
inline QDialog* open_picker() {
    static const QStringList picker_names = {"search_picker", "workstation_picker", "ou_picker", "favorites_picker"};
    QList<QDialog*> shown;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(top);
            dialog && dialog->isVisible() && picker_names.contains(dialog->objectName()))
            shown << dialog;
    if (shown.size() > 1) ADD_FAILURE() << shown.size() << " picker windows are shown at once";
    return shown.isEmpty() ? nullptr : shown.back();
}

// Runs the deletes of closed windows, so closed pickers are gone for good.
inline void flush_closed_windows() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

inline void press(QDialog* window, const char* button) { window->findChild<QPushButton*>(button)->click(); }

// Selects exactly the lines whose text starts with one of `prefixes`.
inline void select_lines(QAbstractItemView* list, const QStringList& prefixes) {
    list->clearSelection();
    const QAbstractItemModel* model = list->model();
    for (int i = 0; i < model->rowCount(); ++i)
        for (const auto& p : prefixes)
            if (model->index(i, 0).data().toString().startsWith(p))
                list->selectionModel()->select(model->index(i, 0), QItemSelectionModel::Select);
}

// A real double click on the line or node at `index`, as the operator makes it.
inline void double_click(QAbstractItemView* view, const QModelIndex& index) {
    const QPoint at = view->visualRect(index).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
}
inline void double_click(QAbstractItemView* list, int row) { double_click(list, list->model()->index(row, 0)); }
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
