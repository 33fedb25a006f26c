/*
 * Holds what the lookup panels have in common: settling on one entry of a search result, and
 * building search rows, lists and result dialogs in one style. The builders give each widget a Qt
 * parent, which deletes it, so callers get plain pointers they must not free. make_result_dialog()
 * returns a dialog that is not yet shown, with an empty vertical layout that add_dialog_header()
 * and the caller fill before show(). Gaps are added by hand because that layout has no margins or
 * spacing.
 */
#include "features/lookups/lookup_widgets.h"

#include <algorithm>

#include <QBoxLayout>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStringListModel>

#include "directory/lookup_records.h"
#include "widgets/dialogs.h"
#include "widgets/match_picker.h"
#include "widgets/styles.h"

namespace tavimor::lookups {

// Reports an empty result itself, so a caller that gets nothing back can simply return. One
// complete match is returned without asking; otherwise the operator chooses.
std::optional<DirectoryEntry> pick_one(const OperationContext& context, const Matches& matches) {
    if (matches.entries.empty()) {
        context.dialogs.show_error(context.window, "Error", matches.no_match_text);
        return std::nullopt;
    }
    // A single entry with more set is not the only match, so it goes to the picker, which then
    // also shows the note about further matches.
    if (matches.entries.size() == 1 && !matches.more) return matches.entries.front();
    return MatchPicker::choose(
        context.window, matches.entries, matches.picker_title,
        [describe = matches.describe](const DirectoryEntry& e) { return QString::fromStdString(describe(e)); },
        matches.more ? QString::fromStdString(more_matches_text(lookup_match_limit())) : QString());
}

// Takes its parent from the grid, so the grid must already be installed on a widget. The row uses
// columns 0 and 1 and leaves the ones from 2 on to the caller.
QLineEdit* add_search_row(QGridLayout* grid, int row, const QString& label_text, const char* entry_name, int chars) {
    QWidget* parent = grid->parentWidget();
    auto* label = new QLabel(label_text, parent);
    label->setContentsMargins(0, 2, 0, 2);
    auto* entry = new QLineEdit(parent);
    entry->setObjectName(entry_name);
    entry->setFixedWidth(style::char_width(entry, chars));
    entry->setAccessibleName(label_text);
    label->setBuddy(entry);
    grid->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(entry, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
    return entry;
}

QLabel* make_hint(QWidget* parent, const QString& text) {
    auto* hint = new QLabel(text, parent);
    hint->setFont(style::ui_font(8));
    hint->setStyleSheet("color: " + style::HINT_GRAY + ";");
    return hint;
}

// Fixes the width to the text or the limit, whichever is smaller. With a limit of 560, a text 300
// pixels wide gets 302 and stays on one line, while one of 900 gets 560 and wraps. It measures
// once, so a later change of text or font needs another call.
void wrap_at(QLabel* label, int pixels) {
    label->setWordWrap(true);
    // A word-wrapped QLabel would otherwise ask for far less width than its text needs.
    const int width = std::min(label->fontMetrics().horizontalAdvance(label->text()) + 2, pixels);
    label->setFixedWidth(width);
    // Not every parent layout asks a label for its height at a width (tab pages do not).
    label->setMinimumHeight(label->heightForWidth(width));
}

QDialog* make_result_dialog(QWidget* parent, const char* name, const QString& title, int width, int height) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(name);
    dialog->setWindowTitle(title);
    // Closing deletes the dialog with all its children, so its pointer must not be used after
    // that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);  // the main window takes no input while it is open
    dialog->resize(width, height);
    // Passing the dialog installs the layout on it. Callers cast dialog->layout() back to
    // QVBoxLayout, so the type must not change here alone.
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return dialog;
}

QLabel* add_dialog_header(QBoxLayout* layout, QWidget* parent, const QString& text) {
    auto* header = new QLabel(text, parent);
    header->setObjectName("lbl_header");
    header->setTextFormat(Qt::PlainText);  // a directory value, never markup
    header->setFont(style::ui_font(13, true));
    header->setAlignment(Qt::AlignCenter);
    layout->addSpacing(15);
    layout->addWidget(header);
    layout->addSpacing(2);
    return header;
}

QPushButton* make_copy_button(QWidget* parent, const QString& text, const char* name) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Without this, Enter in a dialog could press the copy button.
    button->setAutoDefault(false);
    style::make_light(button);
    button->setFont(style::ui_font(8));
    button->setStyleSheet("font-size: 8pt;");  // the application style sheet sets 9 pt on every button
    return button;
}

// Single selection lets callers take the first selected item as the only one.
QListWidget* make_list(QWidget* parent, const char* name) {
    auto* list = new QListWidget(parent);
    list->setObjectName(name);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return list;
}

// Keeps the lines in one string model instead of creating an item object for each, which suits
// groups with many members.
QListView* make_long_list(QWidget* parent, const char* name, const QStringList& lines) {
    auto* list = new QListView(parent);
    list->setObjectName(name);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A QStringListModel marks its rows as editable, so the view has to turn editing off.
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Lets the view take one row's size for all rows instead of measuring each.
    list->setUniformItemSizes(true);
    // setModel() does not take ownership, so the model gets the list as parent and is deleted with
    // it.
    list->setModel(new QStringListModel(lines, list));
    return list;
}

}  // namespace tavimor::lookups
