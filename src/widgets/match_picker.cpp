/*
 * Lets the operator pick one of several directory entries in a modal list and returns a copy of
 * it, or nothing. The list holds one line per entry, in the vector's order and with the text the
 * caller's describe function makes, so the row number leads back to the entry. The Select button
 * and a double click share one handler, which closes the dialog only when a row is selected.
 */
#include "widgets/match_picker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "widgets/styles.h"

namespace tavimor {

std::optional<DirectoryEntry> MatchPicker::choose(QWidget* parent, const std::vector<DirectoryEntry>& entries,
                                                  const QString& title,
                                                  const std::function<QString(const DirectoryEntry&)>& describe,
                                                  const QString& more_text) {
    MatchPicker dialog(parent);
    dialog.setObjectName("picker_dialog");
    dialog.setWindowTitle(title);
    dialog.resize(420, 320);
    dialog.setWindowModality(Qt::ApplicationModal);

    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(0, 0, 0, 10);
    layout->setSpacing(0);
    // Counts the entries passed in: three of them give "3 matches" and so on.
    auto* heading = new QLabel(QString("%1 matches \u2014 select one:").arg(entries.size()), &dialog);
    heading->setObjectName("lbl_matches");
    heading->setAlignment(Qt::AlignCenter);
    heading->setContentsMargins(0, 8, 0, 8);
    layout->addWidget(heading);
    // The red notice takes up space only when the caller has something to add.
    if (!more_text.isEmpty()) {
        auto* more = new QLabel(more_text, &dialog);
        more->setObjectName("lbl_more_matches");
        more->setAlignment(Qt::AlignCenter);
        more->setWordWrap(true);
        more->setContentsMargins(10, 0, 10, 8);
        more->setStyleSheet("color: " + style::RED + ";");
        layout->addWidget(more);
    }

    auto* list = new QListWidget(&dialog);
    list->setObjectName("lst_matches");
    list->setAccessibleName(heading->text());
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    for (const auto& entry : entries) list->addItem(describe(entry));
    // Starts with no row selected, so that Select cannot take an entry the operator has not
    // chosen.
    list->setCurrentRow(-1, QItemSelectionModel::Clear);
    heading->setBuddy(list);
    auto* list_holder = new QHBoxLayout();
    list_holder->setContentsMargins(10, 0, 10, 10);
    list_holder->addWidget(list);
    layout->addLayout(list_holder, 1);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(10, 0, 10, 0);
    buttons->setSpacing(5);
    buttons->addStretch(1);
    auto* cancel = new QPushButton("Cancel", &dialog);
    cancel->setObjectName("btn_cancel");
    // Both buttons give up auto-default, so Enter in the list presses neither Cancel nor Select.
    cancel->setAutoDefault(false);
    style::make_light(cancel);
    cancel->setMinimumWidth(style::char_width(cancel, 12));
    auto* select = new QPushButton("Select", &dialog);
    select->setObjectName("btn_select");
    select->setAutoDefault(false);
    select->setMinimumWidth(style::char_width(select, 12));
    buttons->addWidget(cancel);
    buttons->addWidget(select);
    layout->addLayout(buttons);

    // Stays empty unless the handler below fills it, which is how the caller tells a cancelled
    // dialog from a choice.
    std::optional<DirectoryEntry> chosen;
    auto take_selection = [&] {
        const auto selected = list->selectedItems();
        if (selected.isEmpty()) return;  // nothing chosen yet: the picker stays open
        // The row number, not the line's text, finds the entry, so two entries described alike are
        // still told apart.
        const int row = list->row(selected.front());
        if (row < 0 || static_cast<size_t>(row) >= entries.size()) return;
        // Copied before the dialog is accepted, so the result does not depend on the caller's
        // vector afterwards.
        chosen = entries[static_cast<size_t>(row)];
        dialog.accept();
    };
    QObject::connect(select, &QPushButton::clicked, &dialog, take_selection);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, take_selection);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    dialog.exec();  // Cancel and the title bar's close both end here without a choice
    return chosen;
}

}  // namespace tavimor
