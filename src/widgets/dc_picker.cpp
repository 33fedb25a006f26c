/*
 * Builds a modal table of domain controllers and returns the host of the row the operator takes.
 * The table's rows are added in the order of the vector and never sorted, so a row's position in
 * the table is also its index in the vector. The button and the activation of a row share one
 * handler, which reads the choice through that index.
 */
#include "widgets/dc_picker.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "widgets/styles.h"

namespace tavimor {

namespace {

QString reachability(const DcRow& row) {
    // Three states: a dash when there is no answer value at all, else "Answers" or "No answer" by
    // the value held.
    if (!row.answers) return "\u2014";
    return *row.answers ? "Answers" : "No answer";
}

QString roles(const DcRow& row) {
    // Both flags give "PDC emulator, Global catalog"; neither gives an empty cell.
    QStringList out;
    if (row.pdc) out << "PDC emulator";
    if (row.global_catalog) out << "Global catalog";
    return out.join(", ");
}

}  // namespace

std::optional<std::string> pick_domain_controller(QWidget* parent, const std::string& domain,
                                                  const std::vector<DcRow>& rows, const std::string& in_use) {
    QDialog dialog(parent);
    dialog.setObjectName("dc_picker");
    dialog.setWindowTitle("Switch Domain Controller");
    dialog.resize(640, 320);
    dialog.setWindowModality(Qt::ApplicationModal);

    auto* layout = new QVBoxLayout(&dialog);
    auto* heading = new QLabel(QString("Domain controllers of %1 \u2014 the work goes to the one you pick:")
                                   .arg(QString::fromStdString(domain)),
                               &dialog);
    heading->setObjectName("lbl_dc_list");
    heading->setWordWrap(true);
    layout->addWidget(heading);

    auto* table = new QTreeWidget(&dialog);
    table->setObjectName("tree_dcs");
    table->setAccessibleName("Domain controllers");
    table->setRootIsDecorated(false);
    table->setColumnCount(4);
    table->setHeaderLabels({"DC", "Site", "Reachable", "Role"});
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    for (const auto& row : rows) {
        auto* item = new QTreeWidgetItem(table, {QString::fromStdString(row.host), QString::fromStdString(row.site),
                                                 reachability(row), roles(row)});
        // An exact, case-sensitive comparison: a host spelled differently is neither marked nor
        // preselected.
        if (row.host == in_use) {
            // The marker changes only the cell's text; the result is taken from the vector, so it
            // never ends up in the returned name.
            item->setText(0, item->text(0) + " (in use)");
            table->setCurrentItem(item);
        }
    }
    // When no row matched, the first one is preselected, so the default button has something to
    // take.
    if (!table->currentItem() && table->topLevelItemCount() > 0) table->setCurrentItem(table->topLevelItem(0));
    table->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    heading->setBuddy(table);
    layout->addWidget(table, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton("Cancel", &dialog);
    cancel->setObjectName("btn_cancel");
    // Keeps Cancel from becoming the default button when it has the focus, so Enter does not press
    // it.
    cancel->setAutoDefault(false);
    style::make_light(cancel);
    cancel->setMinimumWidth(style::char_width(cancel, 12));
    auto* use = new QPushButton("Use This DC", &dialog);
    use->setObjectName("btn_use_dc");
    use->setDefault(true);
    use->setMinimumWidth(style::char_width(use, 12));
    buttons->addWidget(cancel);
    buttons->addWidget(use);
    layout->addLayout(buttons);

    std::optional<std::string> chosen;
    auto take = [&] {
        const int index = table->currentItem() ? table->indexOfTopLevelItem(table->currentItem()) : -1;
        // With an empty table the index is -1: the press does nothing and the window stays open.
        if (index < 0 || static_cast<size_t>(index) >= rows.size()) return;
        chosen = rows[static_cast<size_t>(index)].host;
        dialog.accept();
    };
    QObject::connect(use, &QPushButton::clicked, &dialog, take);
    QObject::connect(table, &QTreeWidget::itemActivated, &dialog, take);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    table->setFocus();
    // Blocks until the window closes; unless the handler ran to its end, the result is still
    // empty.
    dialog.exec();
    return chosen;
}

}  // namespace tavimor
