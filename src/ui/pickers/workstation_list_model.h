#pragma once
// The workstation picker's list: a model over the compact store that shows
// the lines passing the filter, so a directory of hundreds of thousands of
// computers costs a few tens of bytes a line, and a keystroke one scan of the
// lines shown (or of all, when the filter widens). Pages are added while the
// picker is open: their lines go to their places in the sorted list, and the
// view is told of each stretch inserted, so the selection stays with its lines.
#include <QAbstractListModel>
#include <QStringList>
#include <vector>

#include "directory/workstation_store.h"

namespace tavimor {

class WorkstationListModel : public QAbstractListModel {
public:
    explicit WorkstationListModel(QObject* parent);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Adds a page of workstations, in any order.
    void append(const std::vector<pickers::Workstation>& page);
    // How many workstations the list holds, shown or not.
    size_t loaded() const { return store_.size(); }
    // Shows the lines that contain `filter` (letter case ignored); the selection is cleared.
    void set_filter(const QString& filter);
    // The names of `rows` (rows of this model), from the top of the list down.
    QStringList names_of(std::vector<int> rows) const;

private:
    int id_at(int row) const;

    pickers::WorkstationStore store_;
    // While the view is told of a page's stretches one by one: how many lines
    // it has been told of, and the row after the last stretch told.
    bool telling_ = false;
    int told_lines_ = 0;
    int told_end_ = 0;
};

}  // namespace tavimor
