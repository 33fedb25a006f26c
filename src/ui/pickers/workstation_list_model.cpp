/*
 * Serves the sorted workstation store to a Qt list view. A row is first turned into a store id by
 * id_at, then into a display line or a name. While append reports a page, rowCount and id_at blend
 * the old and new lists, so the view gets a count and contents that match the insertions told so
 * far.
 */
#include "ui/pickers/workstation_list_model.h"

#include <algorithm>

namespace tavimor {

WorkstationListModel::WorkstationListModel(QObject* parent) : QAbstractListModel(parent) {}

int WorkstationListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    if (telling_) return static_cast<int>(store_.shown_before().size()) + told_lines_;
    return static_cast<int>(store_.shown().size());
}

// The line at `row` of the list as the view knows it: while a page is told,
// the new list up to the last stretch told, then the old one.
int WorkstationListModel::id_at(int row) const {
    const auto r = static_cast<size_t>(row);
    if (!telling_ || row < told_end_) return store_.shown()[r];
    return store_.shown_before()[r - static_cast<size_t>(told_lines_)];
}

QVariant WorkstationListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
    return store_.line(id_at(index.row()));
}

void WorkstationListModel::append(const std::vector<pickers::Workstation>& page) {
    const auto stretches = store_.append(page);
    telling_ = true;
    told_lines_ = 0;
    told_end_ = 0;
    // With A, C, E shown and B, D added, the stretches are rows 1 and 3; after the first, the rows
    // read A, B, C, E, the last two taken from the old list at row minus 1.
    for (const auto& stretch : stretches) {
        beginInsertRows({}, stretch.row, stretch.row + stretch.count - 1);
        told_lines_ += stretch.count;
        told_end_ = stretch.row + stretch.count;
        endInsertRows();
    }
    telling_ = false;
}

void WorkstationListModel::set_filter(const QString& filter) {
    beginResetModel();
    store_.set_filter(filter);
    endResetModel();
}

QStringList WorkstationListModel::names_of(std::vector<int> rows) const {
    std::sort(rows.begin(), rows.end());
    QStringList names;
    for (int row : rows)
        if (row >= 0 && row < rowCount()) names << store_.name(id_at(row));
    return names;
}

}  // namespace tavimor
