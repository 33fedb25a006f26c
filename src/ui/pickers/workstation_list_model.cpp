#include "ui/pickers/workstation_list_model.h"

#include <algorithm>

namespace tavimor {

WorkstationListModel::WorkstationListModel(const std::vector<pickers::Workstation>& workstations, QObject* parent)
    : QAbstractListModel(parent), index_(workstations) {
    index_.filter({}, shown_);
}

int WorkstationListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

QVariant WorkstationListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
    return index_.line(static_cast<size_t>(shown_[static_cast<size_t>(index.row())]));
}

void WorkstationListModel::set_filter(const QString& filter) {
    beginResetModel();
    index_.filter(filter, shown_);
    endResetModel();
}

QStringList WorkstationListModel::names_of(std::vector<int> rows) const {
    std::sort(rows.begin(), rows.end());
    QStringList names;
    for (int row : rows)
        if (row >= 0 && row < rowCount()) names << index_.name(static_cast<size_t>(shown_[static_cast<size_t>(row)]));
    return names;
}

}  // namespace tavimor
