#pragma once
// The workstation picker's list: a model over the prepared index that shows
// the lines passing the filter, so a directory of tens of thousands of
// computers costs one line of text each, and a keystroke one scan.
#include <QAbstractListModel>
#include <QStringList>
#include <vector>

#include "directory/picker_logic.h"

namespace tavimor {

class WorkstationListModel : public QAbstractListModel {
public:
    WorkstationListModel(const std::vector<pickers::Workstation>& workstations, QObject* parent);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Shows the lines that contain `filter` (letter case ignored); the selection is cleared.
    void set_filter(const QString& filter);
    // The names of `rows` (rows of this model), from the top of the list down.
    QStringList names_of(std::vector<int> rows) const;

private:
    pickers::WorkstationIndex index_;
    std::vector<int> shown_;  // positions in index_ of the lines shown
};

}  // namespace tavimor
