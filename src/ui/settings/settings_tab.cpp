// The Settings tab (OU restrictions and favourite OUs, saved at every change)
// and the ★ quick-pick beside the Destination OU fields.
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ad_manager_app.h"
#include "widgets/dialogs.h"
#include "widgets/styles.h"
#include "directory/picker_logic.h"
#include "ui/pickers/picker_widgets.h"

namespace tavimor {

using pickers::make_button;
using pickers::ou_list_line;

namespace {

constexpr int SETTINGS_WRAP_PIXELS = 680;

const QString USER_WARNING =
    "You've enabled the Users & Groups restriction, but haven't added any allowed OUs yet. Until you add at least "
    "one, this will block every Move User / Enable / Disable Account action.\n\nUse \"Add OU...\" below to add at "
    "least one.";
const QString COMPUTER_WARNING =
    "You've enabled the Computers restriction, but haven't added any allowed OUs yet. Until you add at least one, "
    "this will block every Move Computer / Enable / Disable Computer action.\n\nUse \"Add OU...\" below to add at "
    "least one.";

QLabel* wrapped_hint(QWidget* parent, const QString& text, const char* name) {
    auto* label = pickers::make_hint(parent, text, name);
    label->setWordWrap(true);
    label->setMaximumWidth(SETTINGS_WRAP_PIXELS);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// A list box four lines high.
QListWidget* four_line_list(QWidget* parent, const char* name, const QString& accessible_name) {
    auto* list = pickers::make_list(parent, name, QAbstractItemView::SingleSelection);
    list->setAccessibleName(accessible_name);
    list->setFixedHeight(list->fontMetrics().lineSpacing() * 4 + 2 * list->frameWidth() + 4);
    return list;
}

// "Add OU..." and "Remove Selected", packed from the left.
QHBoxLayout* add_remove_row(QWidget* parent, const char* add_name, const char* remove_name, QPushButton** add,
                            QPushButton** remove) {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 6, 0, 0);
    row->setSpacing(4);  // 2 pixels on each side of each button
    *add = make_button(parent, "Add OU...", add_name, 12, true);
    *remove = make_button(parent, "Remove Selected", remove_name, 14, true);
    row->addSpacing(2);
    row->addWidget(*add);
    row->addWidget(*remove);
    row->addStretch(1);
    return row;
}

QGroupBox* settings_frame(QWidget* tab, const QString& title, const char* name) {
    auto* frame = new QGroupBox(title, tab);
    frame->setObjectName(name);
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(10, 10, 10, 10);
    inner->setSpacing(0);
    return frame;
}

void fill_list(QListWidget* list, const std::vector<OuRef>& ous) {
    if (!list) return;
    list->clear();
    for (const auto& ou : ous) list->addItem(ou_list_line(ou));
}

bool holds_dn(const std::vector<OuRef>& list, const QString& dn) {
    const QString key = dn.toLower();
    return std::any_of(list.begin(), list.end(),
                       [&](const OuRef& ou) { return QString::fromStdString(ou.dn).toLower() == key; });
}

// Selected rows, highest first, so deleting them in turn keeps the others' positions.
std::vector<int> selected_rows_descending(QListWidget* list) {
    std::vector<int> rows;
    for (auto* item : list->selectedItems()) rows.push_back(list->row(item));
    std::sort(rows.rbegin(), rows.rend());
    return rows;
}

// The quick-pick dialog has no keyboard shortcuts, Escape included.
class FavoritesDialog : public QDialog {
public:
    using QDialog::QDialog;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            return;
        }
        QDialog::keyPressEvent(event);
    }
};

}  // namespace

void ADManagerApp::_build_settings_tab(QWidget* tab) {
    auto* layout = static_cast<QVBoxLayout*>(tab->layout());
    int at = layout->count() - 1;  // above the closing stretch
    auto insert = [&](QLayoutItem* item) { layout->insertItem(at++, item); };
    auto insert_widget = [&](QWidget* widget) { layout->insertWidget(at++, widget); };

    insert_widget(wrapped_hint(tab,
                               "Restrict which OUs this tool is allowed to move objects into, or enable/disable "
                               "objects within. Off by default \u2014 turn on only the restrictions you want.",
                               "lbl_settings_intro"));
    insert(new QSpacerItem(0, 10, QSizePolicy::Minimum, QSizePolicy::Fixed));

    // One restriction frame: its check button, list and buttons.
    auto restriction_frame = [&](const QString& title, const char* frame_name, const QString& check_text,
                                 QCheckBox*& check, const char* check_name, bool checked, QListWidget*& list,
                                 const char* list_name, const QString& kind) {
        auto* frame = settings_frame(tab, title, frame_name);
        auto* inner = static_cast<QVBoxLayout*>(frame->layout());
        check = new QCheckBox(check_text, frame);
        check->setObjectName(check_name);
        check->setChecked(checked);
        connect(check, &QCheckBox::clicked, this, [this] { _on_settings_changed(); });
        inner->addWidget(check, 0, Qt::AlignLeft);
        list = four_line_list(frame, list_name, title.trimmed() + " allowed OUs");
        inner->addLayout(pickers::padded(list, 0, 6, 0, 0));
        QPushButton *add, *remove;
        inner->addLayout(add_remove_row(frame, kind == "user" ? "btn_add_user_ou" : "btn_add_computer_ou",
                                        kind == "user" ? "btn_remove_user_ou" : "btn_remove_computer_ou", &add, &remove));
        connect(add, &QPushButton::clicked, this, [this, kind] { _add_restriction_ou(kind); });
        connect(remove, &QPushButton::clicked, this, [this, kind] { _remove_restriction_ou(kind); });
        return frame;
    };

    insert_widget(restriction_frame(" Users && Groups ", "frm_user_restriction",
                                    "Restrict Move User / Enable / Disable Account to specific OUs", var_user_restrict,
                                    "var_user_restrict", user_restriction_enabled, lst_user_ous, "lst_user_ous",
                                    "user"));
    insert(new QSpacerItem(0, 10, QSizePolicy::Minimum, QSizePolicy::Fixed));
    insert_widget(restriction_frame(" Computers ", "frm_computer_restriction",
                                    "Restrict Move Computer / Enable / Disable Computer to specific OUs",
                                    var_computer_restrict, "var_computer_restrict", computer_restriction_enabled,
                                    lst_computer_ous, "lst_computer_ous", "computer"));
    insert(new QSpacerItem(0, 10, QSizePolicy::Minimum, QSizePolicy::Fixed));

    auto* favorites = settings_frame(tab, " Favorite OUs ", "frm_favorite_ous");
    auto* inner = static_cast<QVBoxLayout*>(favorites->layout());
    auto* hint = wrapped_hint(favorites, "Shows up as a \u2605 quick-pick button next to every Destination OU field.",
                              "lbl_favorites_hint");
    hint->setFont(style::ui_font(8));
    inner->addWidget(hint);
    lst_favorite_ous = four_line_list(favorites, "lst_favorite_ous", "Favorite OUs");
    inner->addLayout(pickers::padded(lst_favorite_ous, 0, 6, 0, 0));
    QPushButton *add, *remove;
    inner->addLayout(add_remove_row(favorites, "btn_add_favorite_ou", "btn_remove_favorite_ou", &add, &remove));
    connect(add, &QPushButton::clicked, this, [this] { _add_favorite_ou(); });
    connect(remove, &QPushButton::clicked, this, [this] { _remove_favorite_ou(); });
    insert_widget(favorites);

    // The Settings tab is built last: every panel's Browse... and ★ buttons exist now.
    _connect_picker_buttons();
    _refresh_restriction_listboxes();
    _refresh_favorites_listbox();
}

void ADManagerApp::_on_settings_changed() {
    const bool user_on = var_user_restrict->isChecked();
    const bool computer_on = var_computer_restrict->isChecked();
    if (user_on && user_allowed_ous.empty()) dialogs().show_warning(root, "No OUs Configured", USER_WARNING);
    if (computer_on && computer_allowed_ous.empty())
        dialogs().show_warning(root, "No OUs Configured", COMPUTER_WARNING);
    // The warnings do not undo the change.
    user_restriction_enabled = user_on;
    computer_restriction_enabled = computer_on;
    _save_ou_restrictions();
}

void ADManagerApp::_refresh_restriction_listboxes() {
    fill_list(lst_user_ous, user_allowed_ous);
    fill_list(lst_computer_ous, computer_allowed_ous);
}

void ADManagerApp::_refresh_favorites_listbox() { fill_list(lst_favorite_ous, favorite_ous); }

void ADManagerApp::_add_restriction_ou(const QString& kind) {
    const auto scope = _current_domain_scope();
    if (!scope) return;
    // The picker always offers the whole domain, whatever restriction is on.
    _browse_ou_picker(nullptr, *scope, [this, kind](const QString& dn, const QString& label) {
        auto& list = kind == "user" ? user_allowed_ous : computer_allowed_ous;
        if (holds_dn(list, dn)) return;
        list.emplace_back(dn.toStdString(), label.toStdString());
        _refresh_restriction_listboxes();
        _save_ou_restrictions();
    });
}

void ADManagerApp::_remove_restriction_ou(const QString& kind) {
    const bool user = kind == "user";
    QListWidget* list_box = user ? lst_user_ous : lst_computer_ous;
    auto& list = user ? user_allowed_ous : computer_allowed_ous;
    const auto rows = selected_rows_descending(list_box);
    if (rows.empty()) return;
    for (int row : rows)
        if (row >= 0 && static_cast<size_t>(row) < list.size()) list.erase(list.begin() + row);
    _refresh_restriction_listboxes();
    _save_ou_restrictions();
}

void ADManagerApp::_add_favorite_ou() {
    const auto scope = _current_domain_scope();
    if (!scope) return;
    _browse_ou_picker(nullptr, *scope, [this](const QString& dn, const QString& label) {
        if (holds_dn(favorite_ous, dn)) return;
        favorite_ous.emplace_back(dn.toStdString(), label.toStdString());
        _refresh_favorites_listbox();
        _save_favorite_ous();
    });
}

void ADManagerApp::_remove_favorite_ou() {
    const auto rows = selected_rows_descending(lst_favorite_ous);
    if (rows.empty()) return;
    for (int row : rows)
        if (row >= 0 && static_cast<size_t>(row) < favorite_ous.size()) favorite_ous.erase(favorite_ous.begin() + row);
    _refresh_favorites_listbox();
    _save_favorite_ous();
}

void ADManagerApp::_pick_favorite_ou(QLineEdit* target) {
    if (favorite_ous.empty()) {
        dialogs().show_info(root, "No Favorites Yet", "No favorite OUs saved yet. Add some from the Settings tab.");
        return;
    }
    auto* window = new FavoritesDialog(root);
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
    const std::vector<OuRef> shown = favorite_ous;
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
        if (row < 0 || static_cast<size_t>(row) >= shown.size()) return;
        if (field) {
            field->clear();
            field->setText(QString::fromStdString(shown[static_cast<size_t>(row)].dn));
        }
        window->accept();
    };
    connect(select, &QPushButton::clicked, window, take);
    connect(list, &QListWidget::itemDoubleClicked, window, take);
    connect(cancel, &QPushButton::clicked, window, &QDialog::reject);

    track_picker(this, window);
    window->show();
}

}  // namespace tavimor
