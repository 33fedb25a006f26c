/*
 * Opens the picker windows for users, groups, workstations, OUs and favourite OUs, and writes the
 * choice into a field, a bulk list or a callback. A picker that reads the directory takes a
 * session from the connector and shows its window only once there is something to show. The
 * workstation list is streamed: pages are delivered to the model while the window is open, and
 * closing the window stops the read. OU picks start from the roots the policy gives, or else from
 * the base DN. Target widgets are held through guarded pointers in the windows built here, because
 * a window outlives the call that opened it.
 */
#include "ui/pickers/pickers.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <QKeyEvent>
#include <QPointer>

#include "directory/directory_reads.h"
#include "platform/platform.h"
#include "run/connector.h"
#include "run/read_run.h"
#include "run/streamed_read.h"
#include "storage/computer_list.h"
#include "storage/ou_policy.h"
#include "ui/pickers/picker_widgets.h"
#include "ui/pickers/search_picker.h"
#include "ui/pickers/workstation_list_model.h"
#include "widgets/dialogs.h"

namespace tavimor {

using namespace pickers;

namespace {

// The quick-pick dialog has no keyboard shortcuts, Escape included.
class FavoritesDialog : public QDialog {
public:
    using QDialog::QDialog;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // QDialog would reject the dialog on Escape, so the key is accepted here and goes no
        // further. Other keys keep QDialog's handling.
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            return;
        }
        QDialog::keyPressEvent(event);
    }
};

}  // namespace

// The window is also the QObject parent, so Qt destroys this object together with it.
Pickers::Pickers(QWidget* window, Dialogs& dialogs, Connector& connector, const OuPolicy& policy)
    : QObject(window), window_(window), dialogs_(dialogs), connector_(connector), policy_(policy) {}

// ----- search pickers -----

void Pickers::browse_users(QLineEdit* target) {
    // The session is taken once and used both for opening the connection and for the base DN, so
    // the two cannot come from different settings.
    const DirectorySession session = connector_.session();
    auto conn = connector_.open(session, Security::Plain);
    if (!conn) return;
    auto* picker = new SearchPicker(window_, SearchKind::Users, std::move(conn), session.base_dn(), target);
    picker->show();
}

void Pickers::browse_groups(QLineEdit* target) {
    const DirectorySession session = connector_.session();
    auto conn = connector_.open(session, Security::Plain);
    if (!conn) return;
    // The target goes through unchanged; there is no default field for null here.
    auto* picker = new SearchPicker(window_, SearchKind::Groups, std::move(conn), session.base_dn(), target);
    picker->show();
}

// ----- workstation picker -----

void Pickers::browse_workstation(QLineEdit* target) { browse_workstations(false, target, nullptr); }

// Only the target of the chosen mode is used, so the other one can be null.
void Pickers::browse_workstations_into(QPlainTextEdit* bulk_list) { browse_workstations(true, nullptr, bulk_list); }

void Pickers::browse_workstations(bool bulk_mode, QLineEdit* single_target, QPlainTextEdit* bulk_list) {
    const DirectorySession session = connector_.session();
    auto conn = connector_.open(session, Security::Plain);
    // Returns before any widget exists, so there is nothing to tidy up.
    if (!conn) return;

    const QString title = bulk_mode ? "Select Workstation(s)" : "Select Workstation";
    auto* window = new QDialog(window_);
    set_up_window(window, "workstation_picker", title, 420, bulk_mode ? 460 : 420);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* filter_label = new QLabel("Filter:", window);
    filter_label->setObjectName("lbl_filter");
    layout->addLayout(padded(filter_label, 10, 10, 0, 0));
    auto* txt_filter = new QLineEdit(window);
    txt_filter->setObjectName("txt_filter");
    filter_label->setBuddy(txt_filter);
    layout->addLayout(padded(txt_filter, 10, 0, 10, 5));
    if (bulk_mode)
        layout->addLayout(padded(
            make_hint(window, "Ctrl/Shift-click to select multiple, then Add to List.", "lbl_hint"), 10, 0, 0, 0));

    // The model is a child of the window, so it lives as long as the list and label that work with
    // it and goes when they do.
    auto* model = new WorkstationListModel(window);
    auto* list = make_list_view(window, "lst_workstations",
                                bulk_mode ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    list->setModel(model);
    // Hundreds of thousands of lines: the view places them a batch at a
    // time between events, so a keystroke or a page shows its first lines
    // at once instead of after a pass over every line.
    list->setLayoutMode(QListView::Batched);
    // Batch size for the layout mode above: 100,000 lines are laid out in 50 steps, with events
    // handled in between.
    list->setBatchSize(2000);
    list->setAccessibleName("Workstations");
    layout->addLayout(padded(list, 10, 5, 10, 5), 1);
    // The filter goes to the model and not to a fixed list, so the operator can type while pages
    // are still arriving.
    QObject::connect(txt_filter, &QLineEdit::textChanged, model, &WorkstationListModel::set_filter);
    // Starts as a loading count of 0; each page and the end of the read replace the text.
    auto* count = make_hint(window, workstation_count_text(0, ListLoad::Loading), "lbl_count");
    layout->addLayout(padded(count, 10, 0, 0, 0));

    // The selected lines' names, from the top of the list down.
    auto selected_names = [list, model] {
        // Asks the selection model instead of walking the rows, which would be slow on a list this
        // long.
        std::vector<int> rows;
        for (const QModelIndex& index : list->selectionModel()->selectedIndexes()) rows.push_back(index.row());
        return model->names_of(rows);
    };

    auto* cancel = make_button(window, "Cancel", "btn_cancel", 12, true);
    QObject::connect(cancel, &QPushButton::clicked, window, &QDialog::reject);
    if (bulk_mode) {
        auto* done = make_button(window, "Done", "btn_done", 12, false);
        auto* add = make_button(window, "Add to List", "btn_add_to_list", 14, false);
        // From the left: Cancel, Add to List, Done, since button_row puts its first button
        // rightmost.
        layout->addLayout(button_row({done, add, cancel}));
        QPointer<QPlainTextEdit> box(bulk_list);
        auto add_to_list = [window, box, selected_names, title] {
            const QStringList names = selected_names();
            // The window stays open when nothing is selected or the text box no longer exists.
            if (names.isEmpty() || !box) return;
            // Parses the box's present text on each press, so earlier additions are taken into
            // account.
            const BulkAppend result =
                append_to_bulk_list(box->toPlainText(), parse_bulk_computer_list(box->toPlainText()), names);
            if (result.added == 0) return;
            box->setPlainText(result.text);
            // Starts from the plain title, so the count of this press replaces the previous one.
            window->setWindowTitle(QString("%1  (%2 added)").arg(title).arg(result.added));
        };
        QObject::connect(add, &QPushButton::clicked, window, add_to_list);
        QObject::connect(list, &QListView::doubleClicked, window, add_to_list);
        QObject::connect(done, &QPushButton::clicked, window, &QDialog::accept);
    } else {
        auto* select = make_button(window, "Select", "btn_select", 12, false);
        layout->addLayout(button_row({select, cancel}));
        QPointer<QLineEdit> field(single_target);
        auto take = [window, field, selected_names] {
            const QStringList names = selected_names();
            if (names.isEmpty()) return;
            // Single selection leaves at most one name. The window is accepted even if the field
            // has gone.
            if (field) field->setText(names.front());
            window->accept();
        };
        QObject::connect(select, &QPushButton::clicked, window, take);
        QObject::connect(list, &QListView::doubleClicked, window, take);
    }

    // The list comes page by page on a thread of its own; the window shows
    // with the first page and fills while the operator filters and picks.
    // Closing it stops the read at once.
    const std::string base = session.base_dn();
    // The base DN is captured by value, because this closure can still be running after
    // browse_workstations has returned. It does not touch the model or the label directly; that
    // happens only in the closure given to deliver.
    auto work = [base, model, count](DirectoryConnection& c, const StreamedRead::Deliver& deliver) {
        return stream_workstations(c, base,
                                   [&](std::vector<Workstation>&& page) {
                                       // Nothing to append, so no delivery is made and the read is
                                       // told to go on.
                                       if (page.empty()) return true;
                                       // Held through a shared pointer, so copying the delivery
                                       // closure does not copy the page.
                                       auto shared = std::make_shared<std::vector<Workstation>>(std::move(page));
                                       return deliver([model, count, shared] {
                                           model->append(*shared);
                                           // The label follows the append, so that loaded()
                                           // already includes this page.
                                           count->setText(workstation_count_text(model->loaded(), ListLoad::Loading));
                                       });
                                   })
            .error;
    };
    // Shared between on_end and the code after the wait. It lives on the heap because the read may
    // end long after this method has returned.
    auto end_error = std::make_shared<QString>();
    // A plain pointer to the dialogs lets on_end avoid capturing this.
    Dialogs* dialogs = &dialogs_;
    auto on_end = [window, model, count, end_error, dialogs](const QString& error) {
        platform::release_free_memory();  // the raw entries went with the connection
        *end_error = error;
        // After a failure the rows already loaded remain usable; only the wording of the count
        // changes.
        count->setText(
            workstation_count_text(model->loaded(), error.isEmpty() ? ListLoad::Complete : ListLoad::Failed));
        // Reports only while the window is visible. An error that comes before the window is shown
        // is left to the code after the wait, which reads it from end_error, so the operator sees
        // it once.
        if (!error.isEmpty() && window->isVisible()) dialogs->show_error(window, "Error", error);
    };
    // The connection moves into the read here; conn must not be used below.
    auto* read = new StreamedRead(window, std::move(conn), work, on_end);
    // finished is emitted for accept and reject alike, so each way of closing the dialog stops the
    // read.
    QObject::connect(window, &QDialog::finished, read, &StreamedRead::stop);

    // The window waits as for any read until the first page has come.
    const QPointer<QDialog> guard(window);
    // The window can be gone by the time the wait returns, so it is reached through the guard.
    // Deleting a null pointer does nothing, which covers that case.
    if (!read->wait_for_first() || !guard) {
        delete guard.data();
        return;
    }
    // Covers a read that ended without a single row, by failure or because there are none. If rows
    // exist, the window opens even when the read has failed.
    if (read->ended() && model->loaded() == 0) {
        const QString error = *end_error;
        // Deleted by hand: WA_DeleteOnClose acts when a window is closed, and this one was never
        // shown. The messages below therefore take the main window as parent.
        delete window;
        if (!error.isEmpty()) dialogs_.show_error(window_, "Error", error);
        else dialogs_.show_info(window_, "No Results", "No end-user workstations were found.");
        return;
    }
    window->show();
    txt_filter->setFocus();
    // Reached when rows arrived and the read then failed before the window was shown: on_end kept
    // quiet because the window was hidden, so the error is reported now, over the partial list.
    if (read->ended() && !end_error->isEmpty()) dialogs_.show_error(window, "Error", *end_error);
}

// ----- OU tree picker -----

void Pickers::browse_ou(QLineEdit* target, const std::vector<OuRef>& roots,
                        std::function<void(const QString&, const QString&)> on_pick) {
    // roots is captured by reference and used again after the read, so it has to stay valid until
    // this method returns; the window itself does not use it.
    const auto found = run_read(window_, dialogs_, connector_,
                                [&](DirectoryConnection& c, const DirectorySession&) { return list_ou_dns(c, roots); });
    // No result means no window.
    if (!found) return;
    const std::vector<OuNode> nodes = build_ou_tree(roots, *found);

    auto* window = new QDialog(window_);
    set_up_window(window, "ou_picker", "Select Destination OU", 460, 460);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* label = new QLabel("Select a location:", window);
    label->setObjectName("lbl_location");
    label->setWordWrap(true);
    label->setMaximumWidth(430);
    layout->addLayout(padded(label, 10, 10, 10, 5));

    auto* tree = new QTreeWidget(window);
    tree->setObjectName("tree_ous");
    tree->setColumnCount(1);
    tree->setHeaderHidden(true);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->setAccessibleName(label->text());
    label->setBuddy(tree);
    layout->addLayout(padded(tree, 10, 5, 10, 5), 1);

    std::vector<QTreeWidgetItem*> items;
    items.reserve(nodes.size());
    for (const auto& node : nodes) {
        // The parent index must point to an earlier node, since items holds only those created so
        // far. For parents -1, 0, 0 both later items hang under items[0]; a negative index makes a
        // top-level item.
        auto* item = node.parent < 0 ? new QTreeWidgetItem(tree) : new QTreeWidgetItem(items[node.parent]);
        item->setText(0, QString::fromStdString(node.label));
        // The DN is stored beside the label because labels alone need not be unique.
        item->setData(0, Qt::UserRole, QString::fromStdString(node.dn));
        items.push_back(item);
    }
    // Only the roots are unfolded, once their children are in place.
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].parent < 0) items[i]->setExpanded(true);

    auto* select = make_button(window, "Select", "btn_select", 12, false);
    auto* cancel = make_button(window, "Cancel", "btn_cancel", 12, true);
    layout->addLayout(button_row({select, cancel}));

    QPointer<QLineEdit> field(target);
    auto take = [window, tree, field, on_pick] {
        QTreeWidgetItem* chosen = nullptr;
        // The first selected node from the top of the tree.
        for (QTreeWidgetItemIterator it(tree, QTreeWidgetItemIterator::Selected); *it; ++it) {
            chosen = *it;
            break;
        }
        if (!chosen) return;
        // Both values are copied before accept, after which the window and its tree are due for
        // deletion.
        const QString dn = chosen->data(0, Qt::UserRole).toString();
        const QString picked_label = chosen->text(0);
        // The picker is hidden before on_pick runs, so a dialog opened by the callback does not
        // appear behind it.
        window->accept();
        // The field is written only when no callback was given.
        if (on_pick) on_pick(dn, picked_label);
        else if (field) field->setText(dn);
    };
    QObject::connect(select, &QPushButton::clicked, window, take);
    QObject::connect(tree, &QTreeWidget::itemDoubleClicked, window, take);
    QObject::connect(cancel, &QPushButton::clicked, window, &QDialog::reject);

    window->show();
}

void Pickers::browse_destination_ou(QLineEdit* target, bool users) {
    // The policy is asked first and the base DN is the fallback. If both give nothing, no picker
    // opens, and domain_scope has already shown its warning.
    auto roots = policy_.destination_roots(users);
    if (!roots) roots = domain_scope();
    if (roots) browse_ou(target, *roots);
}

std::optional<std::vector<OuRef>> Pickers::domain_scope() {
    const std::string basedn = connector_.session().base_dn();
    if (basedn.empty()) {
        dialogs_.show_warning(window_, "Warning", "Enter a Base DN first.");
        return std::nullopt;
    }
    // One root whose label is the DN itself, so build_ou_tree gets the same kind of list as from
    // the policy.
    return std::vector<OuRef>{OuRef(basedn, basedn)};
}

void Pickers::pick_favorite(QLineEdit* target) {
    // Checked before the dialog is built, so an empty list leads to a message instead of an empty
    // window.
    if (policy_.favorites().empty()) {
        dialogs_.show_info(window_, "No Favorites Yet", "No favorite OUs saved yet. Add some from the Settings tab.");
        return;
    }
    auto* window = new FavoritesDialog(window_);
    pickers::set_up_window(window, "favorites_picker", "Favorite OUs", 360, 260);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* heading = new QLabel("Select a favorite:", window);
    heading->setObjectName("lbl_select_favorite");
    heading->setAlignment(Qt::AlignCenter);
    heading->setContentsMargins(0, 8, 0, 8);
    layout->addWidget(heading);

    auto* list = pickers::make_list(window, "lst_favorites", QAbstractItemView::SingleSelection);
    list->setAccessibleName(heading->text());
    heading->setBuddy(list);
    // The favourites as they are now; the list box lines map to these entries.
    const std::vector<OuRef> shown = policy_.favorites();
    for (const auto& ou : shown) list->addItem(ou_list_line(ou));
    layout->addLayout(pickers::padded(list, 10, 0, 10, 0), 1);

    auto* select = make_button(window, "Select", "btn_select", 12, false);
    auto* cancel = make_button(window, "Cancel", "btn_cancel", 12, true);
    layout->addLayout(pickers::button_row({select, cancel}));

    QPointer<QLineEdit> field(target);
    auto take = [window, list, field, shown] {
        const auto selected = list->selectedItems();
        if (selected.isEmpty()) return;  // the dialog stays open
        const int row = list->row(selected.front());
        // row() gives -1 for an item that is not in the list; the sign is tested before the cast,
        // which would turn -1 into a huge index.
        if (row < 0 || static_cast<size_t>(row) >= shown.size()) return;
        if (field) {
            // Clearing first makes the field emit textChanged even when it already holds this DN;
            // setText with an equal text would emit nothing.
            field->clear();
            field->setText(QString::fromStdString(shown[static_cast<size_t>(row)].dn));
        }
        // Closes the dialog even when the target field no longer exists.
        window->accept();
    };
    connect(select, &QPushButton::clicked, window, take);
    // A double click selects the line first, so take finds it just as the Select button would.
    connect(list, &QListWidget::itemDoubleClicked, window, take);
    connect(cancel, &QPushButton::clicked, window, &QDialog::reject);

    window->show();
}

}  // namespace tavimor
