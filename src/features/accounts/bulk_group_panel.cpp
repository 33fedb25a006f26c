/*
 * Builds a form with a list of names, a target group and two buttons, and runs both buttons
 * through change_membership, where a flag tells adding from removing. That method checks the
 * input, asks for confirmation, looks the group up once and then hands the whole list to one bulk
 * run. A lookup that throws still yields a result for each name, so logging and the results window
 * are shared by both outcomes. The run is closed before either of them starts.
 */
#include "features/accounts/bulk_group_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "directory/account_changes.h"
#include "directory/bulk_runner.h"
#include "run/bulk_progress.h"
#include "run/operation_run.h"
#include "storage/operation_log.h"
#include "ui/pickers/pickers.h"
#include "widgets/dialogs.h"
#include "widgets/form_parts.h"
#include "widgets/results_window.h"

namespace tavimor {

BulkGroupPanel::BulkGroupPanel(QWidget* parent, const OperationContext& context, Pickers& pickers)
    : QGroupBox(parent), context_(context) {
    auto* column = form::set_up_panel(this, " Bulk Group Membership ");
    column->setSpacing(0);

    auto* users_label = new QLabel("Usernames (one per line):", this);
    column->addWidget(users_label, 0, Qt::AlignLeft);

    txt_bulk_users_ = new QPlainTextEdit(this);
    txt_bulk_users_->setObjectName("txt_bulk_users");
    txt_bulk_users_->setAccessibleName(users_label->text());
    txt_bulk_users_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txt_bulk_users_->setMinimumWidth(style::char_width(txt_bulk_users_, 44));
    const QFontMetrics metrics(txt_bulk_users_->font());
    // Room for five lines of text, plus the frame and the document margin, each counted at top and
    // bottom. With a line spacing of 16, a frame of 1 and a margin of 4 that is 80 + 2 + 8 = 90
    // pixels.
    txt_bulk_users_->setFixedHeight(metrics.lineSpacing() * 5 + 2 * txt_bulk_users_->frameWidth() +
                                    static_cast<int>(2 * txt_bulk_users_->document()->documentMargin()));
    users_label->setBuddy(txt_bulk_users_);
    column->addSpacing(2);
    column->addWidget(txt_bulk_users_);
    column->addSpacing(6);

    auto* group_row = new QHBoxLayout();
    group_row->setContentsMargins(0, 0, 0, 0);
    group_row->setSpacing(0);
    auto* group_label = new QLabel("Target Group:", this);
    txt_bulk_target_group_ = form::make_entry(this, group_label, "txt_bulk_target_group", 26);
    auto* browse = form::make_button(this, "Browse...", "btn_browse_bulk_group", 10);
    style::make_light(browse);
    // The handler keeps a reference to pickers, not a copy, so the Pickers object has to live as
    // long as this panel can be clicked.
    connect(browse, &QPushButton::clicked, this, [this, &pickers] { pickers.browse_groups(txt_bulk_target_group_); });
    group_row->addWidget(group_label);
    group_row->addSpacing(6);
    group_row->addWidget(txt_bulk_target_group_);
    group_row->addSpacing(4);
    group_row->addWidget(browse);
    group_row->addStretch(1);
    column->addLayout(group_row);
    column->addSpacing(6);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    auto* add = form::make_button(this, "Bulk Add to Group", "btn_bulk_add_to_group", 18);
    auto* remove = form::make_button(this, "Bulk Remove from Group", "btn_bulk_remove_from_group", 20);
    connect(add, &QPushButton::clicked, this, [this] { change_membership(true); });
    connect(remove, &QPushButton::clicked, this, [this] { change_membership(false); });
    buttons->addLayout(form::padded(add, 2, 2, 2, 2));
    buttons->addLayout(form::padded(remove, 2, 2, 2, 2));
    buttons->addStretch(1);
    column->addLayout(buttons);
}

// Leaves early, with nothing logged, on empty input, a No, a run that is not ok, or a group
// without a unique match. Past those points the results go to the log and to the results window.
void BulkGroupPanel::change_membership(bool add) {
    // The typed names: trimmed, blanks and exact repeats dropped, in order of first appearance.
    const std::vector<QString> names = unique_names(txt_bulk_users_->toPlainText());
    if (names.empty()) {
        context_.dialogs.show_warning(context_.window, "Warning", "The username list is empty.");
        return;
    }
    const QString groupname = txt_bulk_target_group_->text().trimmed();
    if (groupname.isEmpty()) {
        context_.dialogs.show_warning(context_.window, "Warning", "Enter or browse to a Target Group first.");
        return;
    }
    // Counted after repeats are dropped, so the lines "ann", "bob", "ann" ask about 2 users.
    const QString n = QString::number(names.size());
    const bool go =
        add ? context_.dialogs.ask_yes_no(context_.window, "Confirm Bulk Add",
                                          "Add " + n + " user(s) to group:\n" + groupname + "\n\nContinue?")
            : context_.dialogs.ask_yes_no(context_.window, "Confirm Bulk Remove",
                                          "Remove " + n + " user(s) from group:\n" + groupname + "\n\nContinue?");
    if (!go) return;

    // Started only once the input is complete and the user has said Yes, so the earlier returns
    // have no run to close.
    OperationRun run(context_, Security::Plain);
    if (!run.ok()) return;

    std::vector<BulkResult> results;
    // Stays empty when the lookup throws, which is what keeps the bulk step below from running.
    std::optional<std::string> group_dn;
    try {
        const NameMatch group =
            run.read([&](DirectoryConnection& c) { return run.session().group_dn(c, groupname.toStdString()); });
        group_dn = group.unique();
        // No unique DN covers two cases: nothing matched, or the match cannot be used. The message
        // tells them apart, and the run is closed before it is shown.
        if (!group_dn) {
            run.close();
            context_.dialogs.show_error(
                context_.window, "Error",
                group.not_found() ? "Group '" + groupname + "' not found." : unusable_match_text(groupname, group));
            return;
        }
    } catch (const std::exception& e) {
        // The connection is gone: every name carries the error, and is still logged and shown.
        results = all_failed(names, e);
    }
    // After a failed lookup results is already filled from all_failed, so this step must not run
    // and replace it.
    if (group_dn) {
        results = run.run_bulk(
            "Bulk Group Membership", static_cast<int>(names.size()),
            [&](DirectoryConnection& c, const BulkProgressCallback& report, const std::atomic<bool>& cancelled) {
                return bulk_change_group_membership(run.session(), c, names, *group_dn, add, report, &cancelled);
            });
    }
    // Reached both after the bulk step and after a lookup that threw, so the run does not stay
    // open behind the results window.
    run.close();

    const QString action = add ? "Bulk Add to Group" : "Bulk Remove from Group";
    // The group name as typed, not its DN, goes into the log: "ann -> Staff".
    log_bulk_results(context_.log, action, results, [&](const QString& name) { return name + " -> " + groupname; });
    ResultsWindow::show_results(context_.window, action + " \u2014 Results", results);
}

}  // namespace tavimor
