// The Settings tab: the OU restrictions, the favourite OUs and the system-log
// choice, saved at every change.
#include "ui/settings/settings_tab.h"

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

#include "directory/picker_logic.h"
#include "storage/audit_settings.h"
#include "storage/dn_match.h"
#include "storage/operation_log.h"
#include "storage/ou_policy.h"
#include "ui/pickers/picker_widgets.h"
#include "ui/pickers/pickers.h"
#include "widgets/dialogs.h"
#include "widgets/styles.h"

namespace tavimor {

using pickers::make_button;
using pickers::ou_list_line;

namespace {

// Upper limit in pixels for the width of the wrapped hints, so a wide window doesn't stretch them
// into very long lines.
constexpr int SETTINGS_WRAP_PIXELS = 680;

// Shown by on_settings_changed while the restriction is on and its allowed list is empty; the
// restriction still takes effect.
const QString USER_WARNING =
    "You've enabled the Users & Groups restriction, but haven't added any allowed OUs yet. Until you add at least "
    "one, this will block every Move User / Enable / Disable Account action.\n\nUse \"Add OU...\" below to add at "
    "least one.";
const QString COMPUTER_WARNING =
    "You've enabled the Computers restriction, but haven't added any allowed OUs yet. Until you add at least one, "
    "this will block every Move Computer / Enable / Disable Computer action.\n\nUse \"Add OU...\" below to add at "
    "least one.";

// Word wrap keeps a long hint from forcing the tab to the width of its whole text.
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
    // Four text lines, the frame above and below, and 4 spare pixels: with a line spacing of 16
    // and a frame of 1 this gives 64 + 2 + 4 = 70. The height follows the font at the time of the
    // call.
    list->setFixedHeight(list->fontMetrics().lineSpacing() * 4 + 2 * list->frameWidth() + 4);
    return list;
}

// "Add OU..." and "Remove Selected", packed from the left.
QHBoxLayout* add_remove_row(QWidget* parent, const char* add_name, const char* remove_name, QPushButton** add,
                            QPushButton** remove) {
    // Both buttons are handed back through the out pointers, because the caller connects them to
    // its own handlers.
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

// The frame's layout must stay a QVBoxLayout: the constructor gets it back from frame->layout()
// with an unchecked static_cast.
QGroupBox* settings_frame(QWidget* tab, const QString& title, const char* name) {
    auto* frame = new QGroupBox(title, tab);
    frame->setObjectName(name);
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(10, 10, 10, 10);
    inner->setSpacing(0);
    return frame;
}

// Rebuilds the list from the stored OUs in the same order, so row i of the widget is element i of
// the vector. The remove methods rely on this to turn selected rows into positions to erase.
// Clearing also drops the selection.
void fill_list(QListWidget* list, const std::vector<OuRef>& ous) {
    if (!list) return;
    list->clear();
    for (const auto& ou : ous) list->addItem(ou_list_line(ou));
}

// Compares whole DNs as text with letter case ignored, so "OU=Sales,DC=x" and "ou=sales,dc=x"
// count as the same entry and the second is not added again.
bool holds_dn(const std::vector<OuRef>& list, const QString& dn) {
    const QString key = dn.toLower();
    return std::any_of(list.begin(), list.end(),
                       [&](const OuRef& ou) { return QString::fromStdString(ou.dn).toLower() == key; });
}

// Selected rows, highest first, so deleting them in turn keeps the others' positions.
std::vector<int> selected_rows_descending(QListWidget* list) {
    // Sorting through reverse iterators gives descending order. For rows 1 and 3, erasing 3 first
    // leaves 1 in place; erasing 1 first would move the other entry to position 2.
    std::vector<int> rows;
    for (auto* item : list->selectedItems()) rows.push_back(list->row(item));
    std::sort(rows.rbegin(), rows.rend());
    return rows;
}

}  // namespace

// Builds the sections from top to bottom, then fills the three lists from the policy. Each check
// box gets its loaded state before its handler is connected, so opening the tab neither shows a
// warning nor saves anything.
SettingsTab::SettingsTab(QWidget* parent, QWidget* window, Dialogs& dialogs, OuPolicy& policy, Pickers& pickers,
                         OperationLog& log, std::filesystem::path audit_settings_file)
    : QWidget(parent),
      window_(window),
      dialogs_(dialogs),
      policy_(policy),
      pickers_(pickers),
      log_(log),
      audit_settings_file_(std::move(audit_settings_file)) {
    setObjectName("tab_settings");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(0);
    QWidget* tab = this;
    auto insert = [&](QLayoutItem* item) { layout->addItem(item); };
    auto insert_widget = [&](QWidget* widget) { layout->addWidget(widget); };

    insert_widget(wrapped_hint(tab,
                               "Restrict which OUs this tool is allowed to move objects into, or enable/disable "
                               "objects within. Off by default \u2014 turn on only the restrictions you want.",
                               "lbl_settings_intro"));
    // The layout's own spacing is zero, so the gaps between sections are explicit spacers of a
    // fixed 10 pixels.
    insert(new QSpacerItem(0, 10, QSizePolicy::Minimum, QSizePolicy::Fixed));

    // One restriction frame: its check button, list and buttons.
    auto restriction_frame = [&](const QString& title, const char* frame_name, const QString& check_text,
                                 QCheckBox*& check, const char* check_name, bool checked, QListWidget*& list,
                                 const char* list_name, const QString& kind) {
        // The check box and list parameters are references to the member pointers, so this call
        // also sets the fields that the handlers and refresh methods use later.
        auto* frame = settings_frame(tab, title, frame_name);
        auto* inner = static_cast<QVBoxLayout*>(frame->layout());
        check = new QCheckBox(check_text, frame);
        check->setObjectName(check_name);
        check->setChecked(checked);  // the state at load, before the handler: not an operator's change
        // toggled, not clicked: assistive technology's Toggle action and the
        // keyboard change the box without a click, and must save it too.
        connect(check, &QCheckBox::toggled, this, [this] { on_settings_changed(); });
        inner->addWidget(check, 0, Qt::AlignLeft);
        list = four_line_list(frame, list_name, title.trimmed() + " allowed OUs");
        inner->addLayout(pickers::padded(list, 0, 6, 0, 0));
        QPushButton *add, *remove;
        inner->addLayout(add_remove_row(frame, kind == "user" ? "btn_add_user_ou" : "btn_add_computer_ou",
                                        kind == "user" ? "btn_remove_user_ou" : "btn_remove_computer_ou", &add,
                                        &remove));
        // The kind is captured by value because it is a parameter of this lambda and is gone by
        // the time a button is clicked.
        connect(add, &QPushButton::clicked, this, [this, kind] { add_restriction_ou(kind == "user"); });
        connect(remove, &QPushButton::clicked, this, [this, kind] { remove_restriction_ou(kind == "user"); });
        return frame;
    };

    // The doubled ampersand shows as a single one in the frame title; one alone would mark the
    // next character as a keyboard mnemonic.
    insert_widget(restriction_frame(" Users && Groups ", "frm_user_restriction",
                                    "Restrict Move User / Enable / Disable Account to specific OUs", var_user_restrict_,
                                    "var_user_restrict", policy_.restrictions().user_restriction_enabled, lst_user_ous_,
                                    "lst_user_ous", "user"));
    insert(new QSpacerItem(0, 10, QSizePolicy::Minimum, QSizePolicy::Fixed));
    insert_widget(restriction_frame(
        " Computers ", "frm_computer_restriction", "Restrict Move Computer / Enable / Disable Computer to specific OUs",
        var_computer_restrict_, "var_computer_restrict", policy_.restrictions().computer_restriction_enabled,
        lst_computer_ous_, "lst_computer_ous", "computer"));
    insert(new QSpacerItem(0, 10, QSizePolicy::Minimum, QSizePolicy::Fixed));

    // Favourites have no check box, so this frame is built directly instead of through
    // restriction_frame.
    auto* favorites = settings_frame(tab, " Favorite OUs ", "frm_favorite_ous");
    auto* inner = static_cast<QVBoxLayout*>(favorites->layout());
    auto* hint = wrapped_hint(favorites, "Shows up as a \u2605 quick-pick button next to every Destination OU field.",
                              "lbl_favorites_hint");
    hint->setFont(style::ui_font(8));
    inner->addWidget(hint);
    lst_favorite_ous_ = four_line_list(favorites, "lst_favorite_ous", "Favorite OUs");
    inner->addLayout(pickers::padded(lst_favorite_ous_, 0, 6, 0, 0));
    QPushButton *add, *remove;
    inner->addLayout(add_remove_row(favorites, "btn_add_favorite_ou", "btn_remove_favorite_ou", &add, &remove));
    connect(add, &QPushButton::clicked, this, [this] { add_favorite_ou(); });
    connect(remove, &QPushButton::clicked, this, [this] { remove_favorite_ou(); });
    insert_widget(favorites);
    insert(new QSpacerItem(0, 10, QSizePolicy::Minimum, QSizePolicy::Fixed));

    // For the security team's log collector: each action-log row also as a
    // system-log event (journal, syslog, Windows event log).
    var_system_log_ = new QCheckBox("Also send audit events to the system log", tab);
    var_system_log_->setObjectName("var_system_log");
    var_system_log_->setChecked(log_.system_log());  // as loaded at start, not an operator's change
    connect(var_system_log_, &QCheckBox::toggled, this, [this](bool on) { on_system_log_changed(on); });
    insert_widget(var_system_log_);

    // The stretch takes up the spare height, keeping the sections together at the top of the tab.
    layout->addStretch(1);
    // The lists can be filled only now that all three widgets exist; fill_list skips a null list
    // without a message, which would leave it blank.
    refresh_restriction_lists();
    refresh_favorites_list();
}

// Handles a toggle of either restriction box by reading both, so both must exist before it can
// run. Turning on one restriction also repeats the other's warning if that one is on with an empty
// list.
void SettingsTab::on_settings_changed() {
    auto& restrictions = policy_.restrictions();
    const bool user_on = var_user_restrict_->isChecked();
    const bool computer_on = var_computer_restrict_->isChecked();
    if (user_on && restrictions.user_allowed_ous.empty())
        dialogs_.show_warning(window_, "No OUs Configured", USER_WARNING);
    if (computer_on && restrictions.computer_allowed_ous.empty())
        dialogs_.show_warning(window_, "No OUs Configured", COMPUTER_WARNING);
    // The warnings do not undo the change.
    restrictions.user_restriction_enabled = user_on;
    // Both flags are written from the states read at the top, and one save then stores them
    // together.
    restrictions.computer_restriction_enabled = computer_on;
    save_restrictions();
}

void SettingsTab::on_system_log_changed(bool on) {
    // In force from the next row, whether or not the file could be saved.
    log_.set_system_log(on);
    // A failed save is reported but nothing is rolled back: the box and the running log keep the
    // new choice, while the error tells the operator that it was not stored.
    const auto saved = save_system_log_setting(audit_settings_file_, on);
    if (!saved.ok()) dialogs_.show_error(window_, "Error", saved.error);
}

void SettingsTab::refresh_restriction_lists() {
    fill_list(lst_user_ous_, policy_.restrictions().user_allowed_ous);
    fill_list(lst_computer_ous_, policy_.restrictions().computer_allowed_ous);
}

void SettingsTab::refresh_favorites_list() { fill_list(lst_favorite_ous_, policy_.favorites()); }

// Returns the policy's own vector, not a copy, so adding to or erasing from it changes the
// restriction in memory before anything is saved.
std::vector<OuRef>& SettingsTab::allowed_ous(bool users) {
    auto& restrictions = policy_.restrictions();
    return users ? restrictions.user_allowed_ous : restrictions.computer_allowed_ous;
}

// The picker returns at once, so the work is done in the callback when an OU is picked. With no
// Base DN, domain_scope has already shown its warning and nothing opens.
void SettingsTab::add_restriction_ou(bool users) {
    const auto scope = pickers_.domain_scope();
    if (!scope) return;
    // The picker always offers the whole domain, whatever restriction is on.
    pickers_.browse_ou(nullptr, *scope, [this, users](const QString& dn, const QString& label) {
        // The checks come before any change: a refused DN or one already listed leaves the list,
        // the widget and the saved settings as they were.
        if (refuse_control_characters(dn)) return;
        // The list is looked up when the pick arrives, not when the picker opens, so changes made
        // in between are seen by the duplicate check.
        auto& list = allowed_ous(users);
        if (holds_dn(list, dn)) return;
        list.emplace_back(dn.toStdString(), label.toStdString());
        refresh_restriction_lists();
        save_restrictions();
    });
}

// Erases by position, which holds only while the widget and the vector are in step; that is why
// each change to the vector is followed by a refresh. With nothing selected it returns without
// saving. The range check skips a row that has no matching element.
void SettingsTab::remove_restriction_ou(bool users) {
    auto& list = allowed_ous(users);
    const auto rows = selected_rows_descending(users ? lst_user_ous_ : lst_computer_ous_);
    if (rows.empty()) return;
    for (int row : rows)
        if (row >= 0 && static_cast<size_t>(row) < list.size()) list.erase(list.begin() + row);
    refresh_restriction_lists();
    save_restrictions();
}

// Follows the same path as add_restriction_ou, but edits the favourites and stores them with their
// own save, so the restrictions are not written.
void SettingsTab::add_favorite_ou() {
    const auto scope = pickers_.domain_scope();
    if (!scope) return;
    pickers_.browse_ou(nullptr, *scope, [this](const QString& dn, const QString& label) {
        if (refuse_control_characters(dn)) return;
        auto& favorites = policy_.favorites();
        if (holds_dn(favorites, dn)) return;
        favorites.emplace_back(dn.toStdString(), label.toStdString());
        refresh_favorites_list();
        save_favorites();
    });
}

// Works like remove_restriction_ou: rows come highest first, and the list is redrawn before the
// save, so it shows the new state even if the save fails.
void SettingsTab::remove_favorite_ou() {
    auto& favorites = policy_.favorites();
    const auto rows = selected_rows_descending(lst_favorite_ous_);
    if (rows.empty()) return;
    for (int row : rows)
        if (row >= 0 && static_cast<size_t>(row) < favorites.size()) favorites.erase(favorites.begin() + row);
    refresh_favorites_list();
    save_favorites();
}

// True means the DN was refused and the operator has already been told, so the caller must stop
// without adding it or showing a second message.
bool SettingsTab::refuse_control_characters(const QString& dn) {
    const auto invalid = control_character_refusal(dn);
    if (invalid) dialogs_.show_error(window_, INVALID_DN_TITLE, *invalid);
    return invalid.has_value();
}

// Called after the policy has been changed in memory. A failure only shows the error; the change
// stays in the policy and on screen, and the next successful save stores it too.
void SettingsTab::save_restrictions() {
    const auto saved = policy_.save_restrictions();
    if (!saved.ok()) dialogs_.show_error(window_, "Error", saved.error);
}

void SettingsTab::save_favorites() {
    const auto saved = policy_.save_favorites();
    if (!saved.ok()) dialogs_.show_error(window_, "Error", saved.error);
}

}  // namespace tavimor
