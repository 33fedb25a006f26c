// The picker operations of ADManagerApp: the search pickers, the workstation
// picker, the OU tree picker and the Browse... buttons that open them.
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "app/ad_manager_app.h"
#include "widgets/dialogs.h"
#include "storage/computer_list.h"
#include "ui/pickers/picker_widgets.h"
#include "ui/pickers/search_picker.h"

namespace tavimor {

using namespace pickers;

// Keeps picker_window pointing at the open picker only.
void track_picker(ADManagerApp* app, QDialog* dialog) {
    // The newest picker simply replaces the one before it, so callers do not have to reset the
    // pointer themselves.
    app->picker_window = dialog;
    QObject::connect(dialog, &QObject::destroyed, app, [app, dialog] {
        // The comparison matters because destruction can lag behind closing. If picker A closes, B
        // opens and A is destroyed afterwards, picker_window already holds B and must not be
        // cleared by A's signal.
        if (app->picker_window == dialog) app->picker_window = nullptr;
    });
}

// ----- search pickers -----

void ADManagerApp::browse_users(QLineEdit* target) {
    auto conn = _connect_ad();
    // Without a connection no window is created and picker_window keeps its value.
    if (!conn) return;
    // The connection moves into the picker, so conn is empty after this line and must not be used
    // again here.
    auto* picker = new SearchPicker(root, SearchKind::Users, std::move(conn), base_dn(), target);
    track_picker(this, picker);
    picker->show();
}

void ADManagerApp::browse_groups(QLineEdit* target) {
    // Null stands for the main group field, which lets a button call this without arguments;
    // browse_users has no such fallback and passes its target on as it is.
    if (!target) target = txt_group;
    auto conn = _connect_ad();
    if (!conn) return;
    auto* picker = new SearchPicker(root, SearchKind::Groups, std::move(conn), base_dn(), target);
    track_picker(this, picker);
    picker->show();
}

// ----- workstation picker -----

void ADManagerApp::browse_workstations(bool bulk_mode, QLineEdit* single_target, QPlainTextEdit* bulk_list) {
    // Both fallbacks are filled in whatever the mode, but only the one belonging to bulk_mode is
    // used further down.
    if (!single_target) single_target = txt_computer;
    if (!bulk_list) bulk_list = txt_bulk_computers;

    auto conn = _connect_ad();
    if (!conn) return;
    std::vector<Workstation> workstations;
    try {
        const auto naming_context = conn->default_naming_context();
        // The search starts at the naming context the server reports; the configured base DN
        // serves only when that is absent or empty.
        const std::string base = naming_context && !naming_context->empty() ? *naming_context : base_dn();
        conn->search(base, WORKSTATION_FILTER, {"sAMAccountName", "operatingSystem", "distinguishedName",
                                                "userAccountControl"});
        // The entries are turned into plain Workstation values while the connection is open, so
        // the window built later does not depend on it.
        for (const auto& entry : conn->entries()) workstations.push_back(workstation_from_entry(entry));
    } catch (const std::exception& e) {
        // The connection is released before the message goes up, and no window has been built yet
        // that would need removing.
        conn.reset();
        dialogs().show_error(root, "Error", QString::fromStdString(e.what()));
        return;
    }
    conn.reset();
    // Sorted once, before the list is captured by fill, so filtering does not have to sort again.
    sort_by_lower_name(workstations);
    // Checked before the window is created, so an empty result shows only a message.
    if (workstations.empty()) {
        dialogs().show_info(root, "No Results", "No end-user workstations were found.");
        return;
    }

    const QString title = bulk_mode ? "Select Workstation(s)" : "Select Workstation";
    auto* window = new QDialog(root);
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
        layout->addLayout(padded(make_hint(window, "Ctrl/Shift-click to select multiple, then Add to List.", "lbl_hint"),
                                 10, 0, 0, 0));

    auto* list = make_list(window, "lst_workstations",
                           bulk_mode ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    list->setAccessibleName("Workstations");
    layout->addLayout(padded(list, 10, 5, 10, 5), 1);

    // The workstations are captured by value because fill runs on later keystrokes, long after
    // this method has returned. Each run rebuilds the list, which also drops the current
    // selection.
    auto fill = [list, workstations](const QString& filter) {
        list->clear();
        list->addItems(filter_workstations(workstations, filter));
    };
    // An empty filter gives the first filling; the connection below reacts only to changes of the
    // text.
    fill({});
    QObject::connect(txt_filter, &QLineEdit::textChanged, list, fill);

    // The selected lines' names, from the top of the list down.
    auto selected_names = [list] {
        QStringList names;
        // Walks the rows in order instead of using selectedItems(), whose order is not promised to
        // be that of the list.
        for (int row = 0; row < list->count(); ++row)
            if (list->item(row)->isSelected()) names << workstation_name_from_line(list->item(row)->text());
        return names;
    };

    auto* cancel = make_button(window, "Cancel", "btn_cancel", 12, true);
    QObject::connect(cancel, &QPushButton::clicked, window, &QDialog::reject);
    if (bulk_mode) {
        auto* done = make_button(window, "Done", "btn_done", 12, false);
        auto* add = make_button(window, "Add to List", "btn_add_to_list", 14, false);
        // button_row places its first button rightmost, so from the left this reads Cancel, Add to
        // List, Done.
        layout->addLayout(button_row({done, add, cancel}));
        // The guarded pointer turns null if the text box is destroyed while the picker is open;
        // add_to_list tests it before each use.
        QPointer<QPlainTextEdit> box(bulk_list);
        auto add_to_list = [window, box, selected_names, title] {
            const QStringList names = selected_names();
            if (names.isEmpty() || !box) return;
            // The box is read afresh on each press, so names added by an earlier press are part of
            // the list that the new names are appended to.
            const BulkAppend result =
                append_to_bulk_list(box->toPlainText(), parse_bulk_computer_list(box->toPlainText()), names);
            // When nothing was added, the box keeps its text and the title keeps the count of the
            // last press that did add something.
            if (result.added == 0) return;
            box->setPlainText(result.text);
            // Built from the original title, so counts replace each other: after adding 3 and then
            // 2 names the title ends in "(2 added)", not in both.
            window->setWindowTitle(QString("%1  (%2 added)").arg(title).arg(result.added));
        };
        QObject::connect(add, &QPushButton::clicked, window, add_to_list);
        QObject::connect(list, &QListWidget::itemDoubleClicked, window, add_to_list);
        // Done only closes the window; names that are selected but not yet added are not taken
        // over.
        QObject::connect(done, &QPushButton::clicked, window, &QDialog::accept);
    } else {
        auto* select = make_button(window, "Select", "btn_select", 12, false);
        layout->addLayout(button_row({select, cancel}));
        QPointer<QLineEdit> field(single_target);
        auto take = [window, field, selected_names] {
            const QStringList names = selected_names();
            if (names.isEmpty()) return;
            // The list allows a single selection in this mode, so the first name is the only one.
            // If the field is gone, the window still closes.
            if (field) field->setText(names.front());
            window->accept();
        };
        QObject::connect(select, &QPushButton::clicked, window, take);
        QObject::connect(list, &QListWidget::itemDoubleClicked, window, take);
    }

    track_picker(this, window);
    window->show();
    txt_filter->setFocus();
}

// ----- OU tree picker -----

void ADManagerApp::_browse_ou_picker(QLineEdit* target, const std::vector<OuRef>& roots,
                                     std::function<void(const QString&, const QString&)> on_pick) {
    auto conn = _connect_ad();
    if (!conn) return;
    std::vector<std::string> found;
    try {
        // The roots are searched one after another over the same connection, and each root's DNs
        // are copied out before the next search. An error in any root drops the results of the
        // earlier ones too, so a partial tree is not shown.
        for (const auto& root_ou : roots) {
            conn->search(root_ou.dn, OU_FILTER, {"ou", "distinguishedName"});
            for (const auto& entry : conn->entries()) found.push_back(entry.dn());
        }
    } catch (const std::exception& e) {
        conn.reset();
        dialogs().show_error(root, "Error",
                             QString("Could not search Organizational Units.\n\n%1").arg(QString::fromStdString(e.what())));
        return;
    }
    // The tree is built from the collected DNs alone, so the connection is not held while the
    // operator chooses.
    conn.reset();
    const std::vector<OuNode> nodes = build_ou_tree(roots, found);

    auto* window = new QDialog(root);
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
        // node.parent is an index into nodes, and items grows in step with it, so a parent has to
        // come before its children. With parents -1, 0, 1 the second item hangs under items[0] and
        // the third under items[1]; a parent further down would be read before it exists.
        auto* item = node.parent < 0 ? new QTreeWidgetItem(tree) : new QTreeWidgetItem(items[node.parent]);
        item->setText(0, QString::fromStdString(node.label));
        // The visible text is only the label; the full DN travels with the item so that take can
        // return it.
        item->setData(0, Qt::UserRole, QString::fromStdString(node.dn));
        items.push_back(item);
    }
    // Runs after the whole tree is built, and opens the top level only; deeper levels stay folded
    // until the operator opens them.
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
        // With nothing selected the window stays open.
        if (!chosen) return;
        // DN and label are copied out of the item before the window is accepted, because the tree
        // goes away with the window.
        const QString dn = chosen->data(0, Qt::UserRole).toString();
        const QString picked_label = chosen->text(0);
        // Closing comes before the callback, so the picker is already hidden when on_pick opens a
        // dialog or starts other work.
        window->accept();
        // A callback takes precedence: when on_pick is given, the target field is not written.
        if (on_pick) on_pick(dn, picked_label);
        else if (field) field->setText(dn);
    };
    QObject::connect(select, &QPushButton::clicked, window, take);
    QObject::connect(tree, &QTreeWidget::itemDoubleClicked, window, take);
    QObject::connect(cancel, &QPushButton::clicked, window, &QDialog::reject);

    track_picker(this, window);
    window->show();
}

namespace {

// Roots for a destination field: the allowed OUs when its restriction is on
// and lists some, otherwise the domain scope.
std::optional<std::vector<OuRef>> destination_roots(ADManagerApp& app, bool restricted,
                                                    const std::vector<OuRef>& allowed) {
    // A restriction that is on but lists nothing falls through to the domain scope: (true, {})
    // offers the same roots as (false, {}). The list is returned as a copy.
    if (restricted && !allowed.empty()) return allowed;
    return app._current_domain_scope();
}

}  // namespace

// An empty result means that the base DN is missing and _current_domain_scope has already said so,
// hence no else branch. A null target stands for the txt_user_dest_ou field.
void ADManagerApp::browse_ou_for_user(QLineEdit* target) {
    if (auto roots = destination_roots(*this, user_restriction_enabled, user_allowed_ous))
        _browse_ou_picker(target ? target : txt_user_dest_ou, *roots);
}

void ADManagerApp::browse_ou_for_newuser(QLineEdit* target) {
    // New users fall under the same user restriction as browse_ou_for_user; only the default field
    // differs.
    if (auto roots = destination_roots(*this, user_restriction_enabled, user_allowed_ous))
        _browse_ou_picker(target ? target : txt_newuser_ou, *roots);
}

void ADManagerApp::browse_ou_destination(QLineEdit* target) {
    // Uses the computer restriction, not the user one, to choose the roots.
    if (auto roots = destination_roots(*this, computer_restriction_enabled, computer_allowed_ous))
        _browse_ou_picker(target ? target : txt_dest_ou, *roots);
}

// ----- buttons beside the panels' fields -----

QPushButton* ADManagerApp::_add_browse_button(QWidget* parent, std::function<void()> on_press, const QString& text,
                                              int chars) {
    auto* button = make_button(parent, text, "btn_browse", chars, true);
    // The lambda owns the callback for as long as the connection lives, and it drops the checked
    // flag that clicked carries.
    QObject::connect(button, &QPushButton::clicked, this, [on_press = std::move(on_press)] { on_press(); });
    return button;
}

QPushButton* ADManagerApp::_add_favorite_button(QWidget* parent, QLineEdit* target) {
    auto* button = make_button(parent, QStringLiteral("\u2605"), "btn_favorite", 2, false);
    QObject::connect(button, &QPushButton::clicked, this, [this, target] { _pick_favorite_ou(target); });
    return button;
}

void ADManagerApp::_connect_picker_buttons() {
    // Null buttons are skipped, so wiring does not require each of these buttons to exist. The
    // action is moved into the connection, which therefore does not refer to anything local to
    // this method.
    auto wire = [this](QPushButton* button, std::function<void()> action) {
        if (button) QObject::connect(button, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    };
    // The lambdas capture only this and read the field pointers when pressed. Calling this method
    // a second time would connect each button again and open two pickers per press.
    wire(btn_browse_user, [this] { browse_users(txt_user); });
    // Called without an argument, so browse_groups chooses its default field; the two lines below
    // name theirs.
    wire(btn_browse_group, [this] { browse_groups(); });
    wire(btn_browse_group_lookup, [this] { browse_groups(txt_group_lookup); });
    wire(btn_browse_bulk_group, [this] { browse_groups(txt_bulk_target_group); });
    // Both workstation buttons leave the targets to the fallbacks in browse_workstations, which
    // uses txt_computer for false and txt_bulk_computers for true.
    wire(btn_browse_computer, [this] { browse_workstations(false); });
    wire(btn_browse_add_bulk, [this] { browse_workstations(true); });
    wire(btn_browse_user_dest_ou, [this] { browse_ou_for_user(); });
    wire(btn_browse_newuser_ou, [this] { browse_ou_for_newuser(); });
    wire(btn_browse_dest_ou, [this] { browse_ou_destination(); });
    wire(btn_fav_user_dest_ou, [this] { _pick_favorite_ou(txt_user_dest_ou); });
    wire(btn_fav_newuser_ou, [this] { _pick_favorite_ou(txt_newuser_ou); });
    wire(btn_favorite_dest_ou, [this] { _pick_favorite_ou(txt_dest_ou); });
}

}  // namespace tavimor
