/*
 * Finds a group, reads its members and offers them on screen and as a CSV file. lookup() makes two
 * directory reads: the first finds matching groups, the second fetches the members of the one that
 * was picked. The names then travel as plain strings to show_dialog(), whose export button holds
 * its own copy and passes it to export_csv(), so no member list is kept in the panel. The methods
 * share only context_ and the search field.
 */
#include "features/lookups/group_lookup_panel.h"

#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

#include "directory/value_format.h"
#include "features/lookups/lookup_widgets.h"
#include "run/read_run.h"
#include "storage/operation_log.h"
#include "ui/pickers/pickers.h"
#include "widgets/detail_row.h"
#include "widgets/dialogs.h"
#include "widgets/form_parts.h"
#include "widgets/styles.h"

namespace tavimor {

// The context is copied, but pickers is captured by reference in the Browse handler, so that
// object must live at least as long as this panel can be clicked.
GroupLookupPanel::GroupLookupPanel(QWidget* parent, const OperationContext& context, Pickers& pickers)
    : QGroupBox(parent), context_(context) {
    QWidget* panel = this;
    form::set_up_panel(this, " Group Lookup ");
    setObjectName("frame_group_lookup");
    QGridLayout* grid = form::panel_grid(this);
    txt_group_lookup_ = lookups::add_search_row(grid, 0, "Group name:", "txt_group_lookup", 28);

    auto* browse = form::make_button(panel, "Browse...", "btn_browse_group_lookup", 10);
    browse->setAutoDefault(false);
    style::make_light(browse);
    auto* browse_cell = new QHBoxLayout();
    browse_cell->setContentsMargins(4, 2, 0, 2);
    browse_cell->addWidget(browse);
    grid->addLayout(browse_cell, 0, 2, Qt::AlignLeft | Qt::AlignVCenter);

    auto* button = form::make_button(panel, "View Members", "btn_view_members", 13);
    auto* button_cell = new QHBoxLayout();
    button_cell->setContentsMargins(4, 0, 0, 0);
    button_cell->addWidget(button);
    grid->addLayout(button_cell, 0, 3, Qt::AlignLeft | Qt::AlignVCenter);
    // The empty column 4 takes the spare width, so the field and both buttons stay together at the
    // left.
    grid->setColumnStretch(4, 1);

    // Browse only hands the field to the picker; the connections that start a lookup are the two
    // below.
    connect(browse, &QPushButton::clicked, this, [this, &pickers] { pickers.browse_groups(txt_group_lookup_); });
    connect(button, &QPushButton::clicked, this, [this] { lookup(); });
    connect(txt_group_lookup_, &QLineEdit::returnPressed, this, [this] { lookup(); });
}

// Nothing is logged or shown until both reads have succeeded. An empty field, a failed read, no
// match or a picker closed without a choice each end the lookup earlier.
void GroupLookupPanel::lookup() {
    const QString query = txt_group_lookup_->text().trimmed();
    if (query.isEmpty()) {
        context_.dialogs.show_warning(context_.window, "Warning", "Enter a group name to search.");
        return;
    }
    const auto matches = run_read(context_, [&](DirectoryConnection& c, const DirectorySession& s) {
        return find_groups(c, s.base_dn(), query.toStdString());
    });
    if (!matches) return;
    const auto found = lookups::pick_one(context_, *matches);
    if (!found) return;
    // Refers into found, which must therefore outlive both the member read and the description
    // below.
    const DirectoryEntry& entry = *found;
    // Members are read for the chosen group alone: a search matching many large groups would hold them all.
    const auto with_members = run_read(
        context_, [&](DirectoryConnection& c, const DirectorySession&) { return read_group_members(c, entry.dn()); });
    // Stopping here keeps a failed member read from appearing as a group with no members.
    if (!with_members) return;
    const QString groupname = QString::fromStdString(text_or(entry, "cn", query.toStdString()));
    // Name and description come from the entry of the first read; the second result is used for
    // the member attribute alone.
    const QString description = QString::fromStdString(group_description(entry));
    std::vector<QString> members;
    for (const auto& name : dn_name_list(with_members->get("member"))) members.push_back(QString::fromStdString(name));
    context_.log.action("Group Lookup", groupname, "SUCCESS");
    show_dialog(groupname, description, members);
}

// Fills a dialog that deletes itself on close. The export handler captures copies of the name and
// members, because the caller's vector is gone by the time the button can be pressed.
void GroupLookupPanel::show_dialog(const QString& groupname, const QString& description,
                                   const std::vector<QString>& members) {
    QDialog* dialog = lookups::make_result_dialog(context_.window, "group_members_dialog",
                                                  "Group Members \u2014 " + groupname, 440, 480);
    auto* layout = static_cast<QVBoxLayout*>(dialog->layout());

    lookups::add_dialog_header(layout, dialog, groupname);
    // A description that is just the missing-value dash gets no label, so the count moves up under
    // the header.
    if (description != MISSING_VALUE_DASH) {
        auto* text = new QLabel(description, dialog);
        text->setObjectName("lbl_description");
        text->setTextFormat(Qt::PlainText);  // a directory value, never markup
        text->setFont(style::ui_font(9));
        text->setStyleSheet("color: " + style::HINT_GRAY + ";");
        // wrap_at() measures the text in the current font, so text and font must be set before it.
        // At the initial width of 440, a limit of 380 leaves 30 pixels on each side.
        lookups::wrap_at(text, 380);
        text->setAlignment(Qt::AlignCenter);
        layout->addWidget(text, 0, Qt::AlignHCenter);
    }
    // Counted from the same vector that fills the list: three names give "3 member(s)", an empty
    // group gives "0 member(s)".
    auto* count = new QLabel(QString("%1 member(s)").arg(members.size()), dialog);
    count->setObjectName("lbl_member_count");
    count->setFont(style::ui_font(9, true));
    count->setAlignment(Qt::AlignCenter);
    layout->addSpacing(10);
    layout->addWidget(count);
    layout->addSpacing(4);

    auto* frame = new QWidget(dialog);
    auto* frame_layout = new QVBoxLayout(frame);
    frame_layout->setContentsMargins(20, 0, 20, 0);
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(members.size()));
    for (const auto& name : members) lines << name;
    QListView* list = lookups::make_long_list(frame, "lst_members", lines);
    // The list takes the count as its accessible name, so a screen reader announces how many
    // members it holds.
    list->setAccessibleName(count->text());
    count->setBuddy(list);
    frame_layout->addWidget(list);
    layout->addWidget(frame, 1);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(20, 14, 20, 14);
    auto* export_button = form::make_button(dialog, "Export to CSV", "btn_export_csv", 14);
    // Keeps Enter from starting an export through the auto-default that QDialog gives push
    // buttons.
    export_button->setAutoDefault(false);
    auto* close = form::make_button(dialog, "Close", "btn_close", 12);
    close->setAutoDefault(false);
    buttons->addWidget(export_button);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    // The export always writes the list this dialog shows.
    connect(export_button, &QPushButton::clicked, dialog,
            [this, groupname, members] { export_csv(groupname, members); });
    connect(close, &QPushButton::clicked, dialog, &QDialog::close);

    dialog->show();  // modal, but the lookup does not wait for it
}

// Asks for a path, builds the whole content in memory and only then opens the file. The success
// message is reached only after open, write, flush and close have all gone without an error.
void GroupLookupPanel::export_csv(const QString& groupname, const std::vector<QString>& members) {
    // Checked before the save dialog, so an empty group neither asks for a path nor creates a
    // file.
    if (members.empty()) {
        context_.dialogs.show_info(context_.window, "Nothing to Export", "This group has no members.");
        return;
    }
    // A group name may hold a slash; it must not turn the suggested name into a folder path.
    QString suggested = groupname + "_members.csv";
    // A group named "Sales/EMEA" is suggested as "Sales_EMEA_members.csv".
    suggested.replace('/', '_').replace('\\', '_');
    QString path = context_.dialogs.save_file(context_.window, QString(), suggested, "CSV files (*.csv)");
    if (path.isEmpty()) return;
    // "staff" becomes "staff.csv", while "staff.txt" keeps its ending. The suffix is what follows
    // the last dot, so "staff.v2" also counts as having one.
    if (QFileInfo(path).suffix().isEmpty()) path += ".csv";  // the dialog's default extension

    std::vector<std::string> names;
    names.reserve(members.size());
    for (const auto& m : members) names.push_back(m.toStdString());
    const std::string bytes = members_csv(names);

    QFile file(path);
    // The conditions run left to right and stop at the first failure. write() returns the number
    // of bytes taken or -1, so comparing with the full size catches both a short and a failed
    // write; flush() brings out errors that buffering would hold back.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
        !file.flush()) {
        // The text is read before close(), which can reset the error state of the file.
        const QString error = file.errorString();
        file.close();
        context_.dialogs.show_error(context_.window, "Error", "Could not save file: " + error);
        return;
    }
    file.close();
    // Closing can fail as well, so the error state is checked once more before success is
    // reported.
    if (file.error() != QFileDevice::NoError) {
        context_.dialogs.show_error(context_.window, "Error", "Could not save file: " + file.errorString());
        return;
    }
    context_.dialogs.show_info(context_.window, "Exported", "Saved to:\n" + path);
}

}  // namespace tavimor
