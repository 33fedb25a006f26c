/*
 * Shows an account's lockout state as each domain controller reports it, and lets the user unlock
 * it. start resolves the name to a DN, opens the window and triggers the first refresh. refresh
 * posts provisional rows to the window while the read goes on, then replaces them with the
 * complete result. That result is kept in rows_, from which unlock picks its targets before
 * reading everything again. Line i of the table stands for entry i of the list last shown, and the
 * row updates depend on that.
 */
#include "features/accounts/lockout_status_dialog.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "directory/dn.h"
#include "directory/value_format.h"
#include "run/background.h"
#include "run/connector.h"
#include "run/operation_run.h"
#include "widgets/dialogs.h"
#include "widgets/form_parts.h"

namespace tavimor {

namespace {

// The values serve as column indexes in the tree, and COLUMNS, being last, is their count. A new
// column goes before it, with its heading at the same position in HEADERS.
enum Column { DC, SITE, STATE, BAD_COUNT, LAST_BAD, PWD_LAST_SET, LOCKOUT_TIME, LAST_LOGON, ORIG_LOCK, COLUMNS };

// Headings in the order of Column. The array has a fixed size, so a forgotten heading still
// compiles and leaves a null pointer at the end.
const char* const HEADERS[COLUMNS] = {"DC",           "Site",         "User State", "Bad Pwd Count", "Last Bad Pwd",
                                      "Pwd Last Set", "Lockout Time", "Last Logon", "Orig Lock"};

// What one read of the window brings back.
struct Snapshot {
    LockoutHead head;
    std::vector<DcLockout> rows;
};

QString dash() { return QString::fromUtf8(MISSING_VALUE_DASH); }

// A value that is absent gives the dash, while one that is present but unset gives the "N/A" of
// format_ad_time, so the two stay distinguishable in the table.
QString time_cell(const std::optional<std::int64_t>& filetime) {
    return filetime ? QString::fromStdString(format_ad_time(DirectoryValue(*filetime))) : dash();
}

// A count of 0 is shown as "0"; only an absent count becomes the dash.
QString count_cell(const std::optional<std::int64_t>& count) { return count ? QString::number(*count) : dash(); }

QString dc_cell(const DcRow& dc) { return QString::fromStdString(dc.host) + (dc.pdc ? " (PDC)" : ""); }

}  // namespace

// Returns null, with no window opened, when the run is not ok or the name gives no DN. The inner
// block ends the lookup's run before the window appears, since refresh starts one of its own. The
// dialog deletes itself on closing, so the returned pointer must not be used after that.
LockoutStatusDialog* LockoutStatusDialog::start(const OperationContext& context, const QString& username,
                                                std::function<void()> after_unlock) {
    std::optional<std::string> dn;
    {
        OperationRun run(context, Security::Plain);
        if (!run.ok()) return nullptr;
        dn = run.resolve(&DirectorySession::user_dn, username, "User not found.");
    }
    if (!dn) return nullptr;
    auto* dialog = new LockoutStatusDialog(context, username, *dn, std::move(after_unlock));
    // Shown before the first refresh, so that the rows can be seen arriving during the read.
    dialog->show();
    dialog->refresh();
    return dialog;
}

// The given window becomes the parent, but context_ is rebuilt with this dialog as its window, so
// that messages and runs started from here belong to the dialog and not to the window behind it.
// The other three parts are carried over.
LockoutStatusDialog::LockoutStatusDialog(const OperationContext& context, const QString& username, std::string user_dn,
                                         std::function<void()> after_unlock)
    : QDialog(context.window),
      context_{this, context.dialogs, context.connector, context.log},
      username_(username),
      user_dn_(std::move(user_dn)),
      after_unlock_(std::move(after_unlock)) {
    setObjectName("lockout_status_dialog");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromUtf8("Lockout Status \u2014 ") + username);
    // Set for a dialog opened with show(), not exec(): other windows of the application take no
    // input while it is open, yet no nested loop waits for it to close.
    setWindowModality(Qt::ApplicationModal);
    resize(1180, 380);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(6);
    auto label = [&](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(name);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->setWordWrap(true);
        layout->addWidget(l);
        return l;
    };
    lbl_lockout_account_ = label("lbl_lockout_account");
    lbl_lockout_account_->setText("Account: " + QString::fromStdString(user_dn_));
    lbl_lockout_state_ = label("lbl_lockout_state");
    lbl_lockout_policy_ = label("lbl_lockout_policy");
    lbl_password_expires_ = label("lbl_password_expires");

    tree_lockout_status_ = new QTreeWidget(this);
    tree_lockout_status_->setObjectName("tree_lockout_status");
    tree_lockout_status_->setAccessibleName("Lockout status on each domain controller");
    tree_lockout_status_->setRootIsDecorated(false);
    tree_lockout_status_->setUniformRowHeights(true);
    tree_lockout_status_->setColumnCount(COLUMNS);
    QStringList headers;
    for (const char* h : HEADERS) headers << h;
    tree_lockout_status_->setHeaderLabels(headers);
    tree_lockout_status_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tree_lockout_status_->header()->setStretchLastSection(true);
    layout->addWidget(tree_lockout_status_, 1);

    auto* refresh_button = form::make_button(this, "Refresh", "btn_lockout_refresh", 12);
    btn_lockout_unlock_ = form::make_button(this, "Unlock", "btn_lockout_unlock", 12);
    auto* close_button = form::make_button(this, "Close", "btn_lockout_close", 12);
    // Buttons in a QDialog are auto-default and would take over Enter when focused. Switching that
    // off here keeps Unlock the default button.
    refresh_button->setAutoDefault(false);
    close_button->setAutoDefault(false);
    btn_lockout_unlock_->setDefault(true);  // Enter unlocks; Escape closes
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(refresh_button);
    buttons->addSpacing(6);
    buttons->addWidget(btn_lockout_unlock_);
    buttons->addSpacing(6);
    buttons->addWidget(close_button);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    connect(refresh_button, &QPushButton::clicked, this, &LockoutStatusDialog::refresh);
    connect(btn_lockout_unlock_, &QPushButton::clicked, this, &LockoutStatusDialog::unlock);
    connect(close_button, &QPushButton::clicked, this, &QDialog::reject);
}

// Reads the account's head data first, then the list of domain controllers, then each controller's
// row. rows_ is replaced only after the whole read succeeds; when it fails, unlock still works
// from the previous reading.
void LockoutStatusDialog::refresh() {
    // The run keeps a reference to its context: this one lives on the stack.
    const OperationContext context = context_;
    Result<Snapshot> read;
    {
        OperationRun run(context, Security::Plain);
        if (!run.ok()) return;
        const DirectorySession& session = run.session();
        read = run.read([&](DirectoryConnection& c) {
            // Comes first because its DN and policy are needed for reading every controller. A
            // failure here returns before anything is posted, so the table keeps its present rows.
            auto head = read_lockout_head(c, user_dn_);
            if (!head.ok()) return Result<Snapshot>::failed(head.error);
            std::string ignored;  // without the list, the domain controller at hand alone
            // A server typed as an address reaches the domain by address:
            // the directory's own list, no DNS.
            const auto& settings = session.settings();
            std::vector<DcRow> dcs = list_domain_controllers(
                c, session, dc_choice::may_be_domain(settings.server) ? domain_of_settings(settings) : "", ignored);
            // Guarantees at least one controller to ask, so a successful list of none never leads
            // to an empty table.
            if (dcs.empty()) dcs.push_back(dc_at_hand(c));
            // The rows appear as they are read; the window lives until this read returns.
            QMetaObject::invokeMethod(
                this, [this, dcs] { show_list(dcs); }, Qt::QueuedConnection);
            // The head is moved out here, so the code below has to use snapshot.head and no longer
            // head.
            Snapshot snapshot{std::move(*head.value), {}};
            snapshot.rows = read_lockout_everywhere(
                session, snapshot.head.dn, dcs, snapshot.head.policy, [this](size_t i, const DcLockout& row) {
                    // Posted, not called, because widgets may only be touched in their own thread.
                    // The index and row are copied since the call runs later, and the list was
                    // posted earlier, so its lines exist by then.
                    QMetaObject::invokeMethod(
                        this, [this, i, row] { show_row(i, row); }, Qt::QueuedConnection);
                });
            return Result<Snapshot>::found(std::move(snapshot));
        });
    }
    // Checked after the block above has ended the run, so the error message does not hold it open.
    if (!read.ok()) {
        context_.dialogs.show_error(this, "Error", read.error);
        return;
    }
    // What the read posted on its way is shown before the final rows replace it.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    rows_ = std::move(read.value->rows);
    std::vector<DcRow> dcs;
    for (const auto& r : rows_) dcs.push_back(r.dc);
    // Rebuilds the table from the final rows, so that line i matches rows_[i] whatever the
    // provisional list held.
    show_list(dcs);
    for (size_t i = 0; i < rows_.size(); ++i) show_row(i, rows_[i]);
    show_head(read.value->head, rows_);
}

// Picks its targets from the last successful reading, not from the table. Whatever the outcome, it
// is reported, the callback runs and the table is read again, so the window shows what the
// controllers say after the attempt.
void LockoutStatusDialog::unlock() {
    if (rows_.empty()) return;  // nothing read yet: nowhere known to unlock
    const std::vector<DcRow> targets = unlock_targets(rows_);
    const DirectorySession session = context_.connector.session();
    const std::string dn = user_dn_;
    // The lambda borrows the locals by reference, which holds because in_background hands back the
    // finished Outcome and they are still in scope until then.
    const Outcome outcome = in_background([&] { return unlock_everywhere(session, dn, targets, username_); });
    report_outcome(context_, outcome, "Unlock Account", username_);
    // The callback is optional, and calling an empty std::function would throw.
    if (after_unlock_) after_unlock_();
    refresh();
}

// Clearing deletes the old items, so no item pointer may be kept across this call. The new lines
// follow the order of dcs, which is the order show_row counts in; the reading columns stay blank
// until their row arrives.
void LockoutStatusDialog::show_list(const std::vector<DcRow>& dcs) {
    tree_lockout_status_->clear();
    for (const auto& dc : dcs) {
        auto* item = new QTreeWidgetItem(tree_lockout_status_);
        item->setText(DC, dc_cell(dc));
        item->setText(SITE, dc.site.empty() ? dash() : QString::fromStdString(dc.site));
        item->setText(STATE, QString::fromUtf8("Reading\u2026"));
    }
}

void LockoutStatusDialog::show_row(size_t index, const DcLockout& row) {
    QTreeWidgetItem* item = tree_lockout_status_->topLevelItem(static_cast<int>(index));
    // An index beyond the current list finds no item and is ignored.
    if (!item) return;
    item->setText(DC, dc_cell(row.dc));
    item->setText(SITE, row.dc.site.empty() ? dash() : QString::fromStdString(row.dc.site));
    const QString state = !row.answered ? "Unreachable: " + QString::fromStdString(row.unreachable)
                          : row.locked  ? QString("Locked")
                                        : QString("Not Locked");
    item->setText(STATE, state);
    // For a controller that did not answer, the count and the times are all dashes, so leftover
    // field values cannot pass for a reading; the reason stands in the state column.
    item->setText(BAD_COUNT, row.answered ? count_cell(row.bad_pwd_count) : dash());
    item->setText(LAST_BAD, row.answered ? time_cell(row.bad_password_time) : dash());
    item->setText(PWD_LAST_SET, row.answered ? time_cell(row.pwd_last_set) : dash());
    item->setText(LOCKOUT_TIME, row.answered ? time_cell(row.lockout_time) : dash());
    item->setText(LAST_LOGON, row.answered ? time_cell(row.last_logon) : dash());
    // Depends only on whether an origin is known, not on whether this controller answered.
    item->setText(ORIG_LOCK, row.lock_origin.empty() ? dash() : QString::fromStdString(row.lock_origin));
    if (row.dc.pdc) {
        QFont bold = item->font(DC);
        bold.setBold(true);
        item->setFont(DC, bold);
    }
}

// One answering controller that reports a lock is enough for Yes. With dc1 locked, dc2 not locked
// and dc3 unreachable the text is "Yes — on dc1"; if dc1 were not locked either, it would be "No".
// Only when none answered is the state unknown.
void LockoutStatusDialog::show_head(const LockoutHead& head, const std::vector<DcLockout>& rows) {
    lbl_lockout_account_->setText("Account: " + QString::fromStdString(head.dn));
    QStringList locked_on;
    bool any_answered = false;
    for (const auto& r : rows) {
        any_answered = any_answered || r.answered;
        if (r.answered && r.locked) locked_on << QString::fromStdString(r.dc.host);
    }
    if (!locked_on.isEmpty()) lbl_lockout_state_->setText("Locked now: Yes \u2014 on " + locked_on.join(", "));
    else if (any_answered) lbl_lockout_state_->setText("Locked now: No");
    else lbl_lockout_state_->setText("Locked now: unknown \u2014 no domain controller answered");
    lbl_lockout_policy_->setText(lockout_policy_text(head.policy));
    // Without an expiry date the text is "never"; a date that is present goes through
    // format_ad_time like the times in the table.
    lbl_password_expires_->setText("Password expires: " +
                                   (head.password_expires
                                        ? QString::fromStdString(format_ad_time(DirectoryValue(*head.password_expires)))
                                        : QString("never")));
}

}  // namespace tavimor
