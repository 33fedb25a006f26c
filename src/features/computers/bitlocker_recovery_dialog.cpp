/*
 * Finds BitLocker recovery keys by computer name or by key ID and shows them as rows whose
 * passwords stay hidden until asked for. Both searches clear the old rows, work over an LDAPS run,
 * apply the OU policy before passwords are read, and go on to show_keys, report_none or
 * report_failure. rows_ holds each row's texts and widget pointers, and the button handlers reach
 * it by index, so rows_ and the grid must be emptied together, through clear_rows. Passwords are
 * wiped when rows are replaced, when the dialog closes and when it is destroyed. Showing or
 * copying one is logged.
 */
#include "features/computers/bitlocker_recovery_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "directory/account_changes.h"
#include "run/operation_run.h"
#include "run/ou_guard.h"
#include "storage/dn_match.h"
#include "storage/operation_log.h"
#include "storage/ou_policy.h"
#include "widgets/dialogs.h"
#include "widgets/form_parts.h"
#include "widgets/secret_clipboard.h"
#include "widgets/secret_field.h"

namespace tavimor {

namespace {

// How long, in milliseconds, a Copy button reads "Copied!" before its label returns.
constexpr int COPY_RESTORE_MS = 1500;
// Both endings start with a full stop because they are appended to a row's place, giving "Key 2 of
// 3. Hidden: press Show to read it."
const QString HIDDEN_DESCRIPTION = QStringLiteral(". Hidden: press Show to read it.");
const QString SHOWN_DESCRIPTION = QStringLiteral(". Shown.");

QLabel* header(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(style::ui_font(9, true));
    return label;
}

// A row's plain value: read-only, selectable and reachable with Tab, so that
// a screen reader reads it with its column and row.
QLineEdit* row_value(const QString& text, const QString& column, const QString& place, const QString& name,
                     QWidget* parent) {
    auto* value = new QLineEdit(text, parent);
    value->setObjectName(name);
    value->setReadOnly(true);
    value->setAccessibleName(column);
    value->setAccessibleDescription(place);
    // A text longer than the field then shows its beginning instead of its end.
    value->setCursorPosition(0);
    // Two characters wider than the text, but never under 15: a text of 8 characters gets 15, one
    // of 20 gets 22.
    value->setMinimumWidth(style::char_width(value, std::max<int>(15, static_cast<int>(text.size()) + 2)));
    return value;
}

}  // namespace

// Shows the dialog before searching, so that a message box from the search has a visible window to
// belong to. With a computer name the listing starts at once; without one the key ID entry gets
// the focus. The dialog deletes itself on closing, so the returned pointer must not be used after
// that.
BitLockerRecoveryDialog* BitLockerRecoveryDialog::open_for(const OperationContext& context, const OuPolicy& policy,
                                                           const QString& computername) {
    auto* dialog = new BitLockerRecoveryDialog(context, policy, computername);
    dialog->show();
    if (computername.isEmpty()) dialog->txt_key_id_->setFocus();
    else dialog->list_computer();
    return dialog;
}

// The context is rebuilt with this dialog as its window, so messages from the runs belong to it
// and not to the window that opened it.
BitLockerRecoveryDialog::BitLockerRecoveryDialog(const OperationContext& context, const OuPolicy& policy,
                                                 const QString& computername)
    : QDialog(context.window), context_{this, context.dialogs, context.connector, context.log}, policy_(policy) {
    setObjectName("bitlocker_dialog");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("BitLocker Recovery");
    setWindowModality(Qt::ApplicationModal);
    resize(1220, 380);
    mark_secret_window(this);  // closed by the idle expiry

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    auto* ways = new QGridLayout();
    ways->setHorizontalSpacing(6);
    ways->setVerticalSpacing(4);
    auto* computer_label = new QLabel("Target Computer Name:", this);
    txt_computer_ = form::make_entry(this, computer_label, "txt_bitlocker_computer", 30);
    txt_computer_->setText(computername);
    auto* list = form::make_button(this, "List Keys", "btn_bitlocker_list", 12);
    // Push buttons in a QDialog are auto-default, so Enter in an entry could also click one of
    // them on top of the search that returnPressed starts. For that reason it is turned off on
    // each button of this dialog.
    list->setAutoDefault(false);
    ways->addWidget(computer_label, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    ways->addWidget(txt_computer_, 0, 1);
    ways->addWidget(list, 0, 2);
    auto* key_label = new QLabel("Key ID (first 8 characters or more):", this);
    txt_key_id_ = form::make_entry(this, key_label, "txt_bitlocker_key_id", 30);
    txt_key_id_->setFont(style::mono_font(9));
    auto* find = btn_find_ = form::make_button(this, "Find", "btn_bitlocker_find", 12);
    find->setAutoDefault(false);
    ways->addWidget(key_label, 1, 0, Qt::AlignLeft | Qt::AlignVCenter);
    ways->addWidget(txt_key_id_, 1, 1);
    ways->addWidget(find, 1, 2);
    ways->setColumnStretch(3, 1);
    layout->addLayout(ways);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("scroll_bitlocker_keys");
    scroll->setWidgetResizable(true);
    rows_holder_ = new QWidget(scroll);
    rows_holder_->setObjectName("bitlocker_keys");
    rows_holder_->setAccessibleName("BitLocker recovery keys");
    auto* rows_column = new QVBoxLayout(rows_holder_);
    rows_grid_ = new QGridLayout();
    rows_grid_->setHorizontalSpacing(6);
    rows_grid_->setVerticalSpacing(4);
    rows_grid_->addWidget(header("Computer", rows_holder_), 0, 0);
    rows_grid_->addWidget(header("Date", rows_holder_), 0, 1);
    rows_grid_->addWidget(header("Key ID", rows_holder_), 0, 2);
    rows_grid_->addWidget(header("Recovery Password", rows_holder_), 0, 3);
    rows_grid_->setColumnStretch(3, 1);
    rows_column->addLayout(rows_grid_);
    rows_column->addStretch(1);  // the rows at the top, however few
    scroll->setWidget(rows_holder_);
    layout->addWidget(scroll, 1);

    auto* done = btn_done_ = form::make_button(this, "Done", "btn_bitlocker_done", 12);
    done->setAutoDefault(false);
    layout->addWidget(done, 0, Qt::AlignHCenter);

    connect(list, &QPushButton::clicked, this, &BitLockerRecoveryDialog::list_computer);
    connect(find, &QPushButton::clicked, this, &BitLockerRecoveryDialog::find_key_id);
    connect(txt_computer_, &QLineEdit::returnPressed, this, &BitLockerRecoveryDialog::list_computer);
    connect(txt_key_id_, &QLineEdit::returnPressed, this, &BitLockerRecoveryDialog::find_key_id);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    // finished is emitted for Done and for Escape alike, so the passwords go when the dialog
    // closes and do not wait for its deletion.
    connect(this, &QDialog::finished, this, [this] { clear_rows(); });
}

// Covers a dialog destroyed without being closed, for instance together with its parent window.
// The password fields still exist here, because Qt deletes child widgets later, in the base class
// destructor. After clear_rows there is no row left to wipe.
BitLockerRecoveryDialog::~BitLockerRecoveryDialog() { wipe_passwords(); }

void BitLockerRecoveryDialog::list_computer() {
    const QString computername = txt_computer_->text().trimmed();
    if (computername.isEmpty()) {
        context_.dialogs.show_warning(this, "Warning", "Enter a Target Computer Name.");
        return;
    }
    clear_rows();  // each listing replaces the last, whatever it comes to
    // The run keeps a reference to its context: this one lives on the stack.
    const OperationContext context = context_;
    // Declared outside the block so that the result survives it, while the run ends at the closing
    // brace, before any row or message about the result appears.
    Result<std::vector<RecoveryKey>> found;
    {
        // The passwords are only handed out over a protected connection.
        OperationRun run(context, Security::Ldaps);
        if (!run.ok()) return;
        const auto dn =
            run.resolve(&DirectorySession::computer_dn, computername, "Computer not found in Active Directory.");
        if (!dn) return;
        // The computer the keys belong to, as it lies now, decides.
        if (current_place_refused(run, context, policy_, OuRule::ReadBitLockerKeys, *dn)) return;
        found = run.read([&](DirectoryConnection& c) { return read_recovery_keys(c, *dn); });
    }
    if (!found.ok()) {
        report_failure(computername, found.error);
        return;
    }
    // Each key gets the name as typed, which then fills the Computer column and the log entry
    // written when its password is shown or copied.
    for (auto& key : *found.value) key.computer = computername.toStdString();
    show_keys(std::move(*found.value));
    // Tests rows_ and not the search result, because show_keys drops keys without a password: two
    // keys found, both unreadable, still count as none.
    if (rows_.empty()) report_none(computername);
}

// Works in two reads: the first finds the matching keys, the second fetches passwords for those
// the policy allows.
void BitLockerRecoveryDialog::find_key_id() {
    const auto digits = key_id_digits(txt_key_id_->text().toStdString());
    if (!digits) {
        context_.dialogs.show_warning(this, "Warning",
                                      "Enter at least the first 8 characters of the key ID: 8 to 32 hexadecimal "
                                      "characters (0-9, A-F). Dashes and braces may be included.");
        return;
    }
    // Cleared only once the input has been accepted, so a mistyped key ID leaves the keys on
    // screen as they were.
    clear_rows();
    const QString target = "key ID " + QString::fromStdString(*digits);
    const OperationContext context = context_;
    Result<std::vector<RecoveryKey>> found;
    {
        OperationRun run(context, Security::Ldaps);
        if (!run.ok()) return;
        // The search starts at the session's base DN, since the computer a key belongs to is not
        // known beforehand.
        found =
            run.read([&](DirectoryConnection& c) { return find_recovery_keys(c, run.session().base_dn(), *digits); });
        if (found.ok()) {
            // Keys of computers outside the allowed OUs are left out, and
            // their passwords never read; when that leaves none, the refusal.
            std::vector<RecoveryKey> allowed;
            // Remembers the first key refused. It points into found, so it may be used only until
            // found is assigned again further down.
            const RecoveryKey* refused = nullptr;
            for (const auto& key : *found.value) {
                if (policy_.refusal(OuRule::ReadBitLockerKeys, QString::fromStdString(key.computer_dn), {})) {
                    if (!refused) refused = &key;
                } else {
                    allowed.push_back(key);
                }
            }
            // With three matches and one allowed, that one is shown and the other two are passed
            // over without a message; with two matches and none allowed, the first decides the
            // refusal. When nothing matched at all, refused is null and the case is not treated as
            // a refusal.
            if (allowed.empty() && refused) {
                // Called for the message it gives. Its answer is not used, as the search ends here
                // either way.
                current_place_refused(run, context, policy_, OuRule::ReadBitLockerKeys, refused->computer_dn);
                return;
            }
            found = run.read([&](DirectoryConnection& c) { return read_recovery_passwords(c, std::move(allowed)); });
        }
    }
    // Serves both reads: a failed search arrives with its own error, because the block above was
    // skipped, and a failed password read has replaced the earlier result.
    if (!found.ok()) {
        report_failure(target, found.error);
        return;
    }
    show_keys(std::move(*found.value));
    if (rows_.empty()) report_none(target);
}

void BitLockerRecoveryDialog::report_none(const QString& target) {
    context_.log.action(BITLOCKER_ACTION, target, "NOT FOUND / NO PERMISSION");
    // The directory hides these objects from accounts that may not read
    // them: nothing found and not allowed look the same.
    context_.dialogs.show_info(this, "No BitLocker Key Found",
                               "No BitLocker recovery information found. It may not exist, or your account may not "
                               "be allowed to read it.");
}

void BitLockerRecoveryDialog::report_failure(const QString& target, const QString& error) {
    clear_rows();
    context_.log.action(BITLOCKER_ACTION, target, "FAILED: " + error);
    context_.dialogs.show_error(this, "Error", error);
}

// Turns the keys into rows, taking the list by value so that it can drop entries and clear their
// passwords. It empties the grid first, then builds the rows, and sets the tab order once all of
// them are in place.
void BitLockerRecoveryDialog::show_keys(std::vector<RecoveryKey> keys) {
    clear_rows();
    // A key whose password was not handed out is one this account may not read.
    std::erase_if(keys, [](const RecoveryKey& key) { return key.password.empty(); });
    // Counted after the unreadable keys are gone, so "Key 1 of 2" speaks only of rows that are
    // shown.
    const int total = static_cast<int>(keys.size());
    QWidget* first = nullptr;
    for (int i = 0; i < total; ++i) {
        RecoveryKey& key = keys[static_cast<size_t>(i)];
        Row row;
        row.computer = QString::fromStdString(key.computer);
        row.key_id = QString::fromStdString(key.key_id);
        row.password = QString::fromStdString(key.password);
        // The conversion above made a copy of its own, so the key's text can be cleared now. From
        // here on the row and its field hold the password, until wipe_passwords.
        forget_password(key);
        // Each field is named by its column's header; the description says which key it belongs to.
        const QString place = QString("Key %1 of %2").arg(i + 1).arg(total);
        const QString which = " (" + place.toLower() + ")";
        const QString n = QString::number(i);
        const int line = i + 1;
        rows_grid_->addWidget(row_value(row.computer, "Computer", place, "txt_key_computer_" + n, rows_holder_), line,
                              0);
        rows_grid_->addWidget(
            row_value(QString::fromStdString(key.date), "Date", place, "txt_key_date_" + n, rows_holder_), line, 1);
        auto* key_id = row_value(row.key_id, "Key ID", place, "txt_key_id_" + n, rows_holder_);
        key_id->setFont(style::mono_font(9));
        key_id->setMinimumWidth(style::char_width(key_id, 38));
        rows_grid_->addWidget(key_id, line, 2);

        row.field = new SecretField(row.password, rows_holder_);
        row.field->setObjectName("txt_key_password_" + n);
        row.field->setEchoMode(QLineEdit::Password);
        row.field->setFont(style::mono_font(9));
        row.field->setMinimumWidth(style::char_width(row.field, 58));
        row.field->setAccessibleName("Recovery Password");
        row.place = place;
        row.field->setAccessibleDescription(place + HIDDEN_DESCRIPTION);
        // The position this row will have once it is pushed at the end of the loop. The handlers
        // keep the index and not a pointer, because rows_ may move its elements as it grows.
        const size_t index = rows_.size();
        // Copying from the field itself is logged in the same way as the Copy button.
        row.field->on_copied([this, index] { audit(index); });
        rows_grid_->addWidget(row.field, line, 3);

        row.show = new QPushButton("Show", rows_holder_);
        row.show->setObjectName("btn_key_show_" + n);
        row.show->setAutoDefault(false);
        // The key's place is part of the name, so a screen reader can tell the rows' equal buttons
        // apart: "Show recovery password (key 2 of 3)".
        row.show->setAccessibleName("Show recovery password" + which);
        rows_grid_->addWidget(row.show, line, 4);
        auto* copy = row.copy = new QPushButton("Copy", rows_holder_);
        copy->setObjectName("btn_key_copy_" + n);
        copy->setAutoDefault(false);
        copy->setAccessibleName("Copy recovery password" + which);
        rows_grid_->addWidget(copy, line, 5);
        connect(row.show, &QPushButton::clicked, this, [this, index] { toggle_shown(index); });
        connect(copy, &QPushButton::clicked, this, [this, index] { copy_key(index); });
        if (!first) first = key_id;
        rows_.push_back(std::move(row));
    }
    // Shown now, not when the layout gets round to it: the window is already
    // on screen. Tab goes through the rows, row by row, before "Done".
    QWidget* previous = btn_find_;
    for (int line = 1; line <= total; ++line) {
        for (int column = 0; column < rows_grid_->columnCount(); ++column) {
            QLayoutItem* item = rows_grid_->itemAtPosition(line, column);
            QWidget* widget = item ? item->widget() : nullptr;
            if (!widget) continue;
            widget->show();
            // Chains each widget behind the one before: Find, then computer, date, key ID,
            // password, Show and Copy of the first key, then the next key.
            setTabOrder(previous, widget);
            previous = widget;
        }
    }
    setTabOrder(previous, btn_done_);
    // The focus goes to the first key's ID, not to its password. With no rows it stays where it
    // was.
    if (first) first->setFocus();
}

// Each password is held twice, in the field and in the row, and both are wiped. The rows
// themselves stay, so this must run while the field pointers are still valid.
void BitLockerRecoveryDialog::wipe_passwords() {
    for (auto& row : rows_) {
        if (row.field) {
            // Taken before the field is emptied, because afterwards text() no longer leads to the
            // old characters.
            QString held = row.field->text();
            row.field->setText(QString());
            wipe_text(held);
        }
        wipe_text(row.password);
    }
}

// The order matters: wiping needs the field pointers in rows_, so it comes before rows_ is emptied
// and the widgets are removed.
void BitLockerRecoveryDialog::clear_rows() {
    wipe_passwords();
    rows_.clear();
    // Every widget below the header row.
    for (int i = rows_grid_->count() - 1; i >= 0; --i) {
        // The loop counts down because takeAt moves the later items one place forward; counting up
        // would skip the item after each one removed.
        int line = 0, column = 0, span_lines = 0, span_columns = 0;
        rows_grid_->getItemPosition(i, &line, &column, &span_lines, &span_columns);
        if (line == 0) continue;
        QLayoutItem* item = rows_grid_->takeAt(i);
        if (QWidget* widget = item->widget()) {
            // Hidden at once, because deleteLater acts only when control is back in the event
            // loop, and new rows may fill the same cells before then.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands the layout item to the caller. Deleting it does not delete the widget,
        // which is dealt with separately above.
        delete item;
    }
}

// The field's echo mode is the only record of whether a password is shown; the description, the
// label and the button's accessible name are set to match it.
void BitLockerRecoveryDialog::toggle_shown(size_t index) {
    Row& row = rows_.at(index);
    const bool show = row.field->echoMode() != QLineEdit::Normal;
    row.field->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
    row.field->setAccessibleDescription(row.place + (show ? SHOWN_DESCRIPTION : HIDDEN_DESCRIPTION));
    row.show->setText(show ? "Hide" : "Show");
    const QString which = " (" + row.place.toLower() + ")";
    row.show->setAccessibleName((show ? "Hide recovery password" : "Show recovery password") + which);
    // Only showing is logged, not hiding, and each new showing adds another entry.
    if (show) audit(index);
}

void BitLockerRecoveryDialog::copy_key(size_t index) {
    const Row& row = rows_.at(index);
    // Copies from the row and not from the field, so the password can be copied while it stays
    // hidden.
    copy_secret_to_clipboard(row.password);
    audit(index);
    QPushButton* button = row.copy;
    button->setText("Copied!");
    // The button is the timer's context object, so the callback is dropped if a new search or
    // closing deletes the button before the time is up.
    QTimer::singleShot(COPY_RESTORE_MS, button, [button] { button->setText("Copy"); });
}

void BitLockerRecoveryDialog::audit(size_t index) {
    const Row& row = rows_.at(index);
    // Only the first 8 characters of the key ID go to the log, enough to search for the key again
    // in this dialog; the password is left out.
    context_.log.action(BITLOCKER_ACTION, row.computer, "FOUND (key ID " + row.key_id.left(8) + ")");
}

}  // namespace tavimor
