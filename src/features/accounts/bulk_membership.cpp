// The " Bulk Group Membership " panel: adds a list of users to one group, or
// removes them from it, in one run over one connection.
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ad_manager_app.h"
#include "widgets/bulk_progress.h"
#include "widgets/dialogs.h"
#include "widgets/styles.h"
#include "directory/account_changes.h"
#include "features/accounts/panel_parts.h"

namespace tavimor {

void ADManagerApp::_build_bulk_group_panel(QWidget* tab) {
    QGroupBox* panel = _add_panel(tab, " Bulk Group Membership ", 0, 0);
    // The cast is unchecked: it relies on _add_panel having given the panel a QVBoxLayout, and
    // another kind of layout there would make each use of column undefined.
    auto* column = static_cast<QVBoxLayout*>(panel->layout());
    column->setSpacing(0);

    auto* users_label = new QLabel("Usernames (one per line):", panel);
    column->addWidget(users_label, 0, Qt::AlignLeft);

    txt_bulk_users = new QPlainTextEdit(panel);
    txt_bulk_users->setObjectName("txt_bulk_users");
    txt_bulk_users->setAccessibleName(users_label->text());
    txt_bulk_users->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txt_bulk_users->setMinimumWidth(style::char_width(txt_bulk_users, 44));
    const QFontMetrics metrics(txt_bulk_users->font());
    // Five text lines plus frame and document margin on both sides: a line spacing of 15, a frame
    // of 1 and a margin of 4 give 75 + 2 + 8 = 85 pixels.
    txt_bulk_users->setFixedHeight(metrics.lineSpacing() * 5 + 2 * txt_bulk_users->frameWidth() +
                                   static_cast<int>(2 * txt_bulk_users->document()->documentMargin()));
    users_label->setBuddy(txt_bulk_users);
    column->addSpacing(2);
    column->addWidget(txt_bulk_users);
    column->addSpacing(6);

    auto* group_row = new QHBoxLayout();
    group_row->setContentsMargins(0, 0, 0, 0);
    group_row->setSpacing(0);
    auto* group_label = new QLabel("Target Group:", panel);
    txt_bulk_target_group = accounts_ui::make_entry(panel, group_label, "txt_bulk_target_group", 26);
    btn_browse_bulk_group = accounts_ui::make_button(panel, "Browse...", "btn_browse_bulk_group", 10);
    style::make_light(btn_browse_bulk_group);
    group_row->addWidget(group_label);
    group_row->addSpacing(6);
    group_row->addWidget(txt_bulk_target_group);
    group_row->addSpacing(4);
    group_row->addWidget(btn_browse_bulk_group);
    group_row->addStretch(1);
    column->addLayout(group_row);
    column->addSpacing(6);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    auto* add = accounts_ui::make_button(panel, "Bulk Add to Group", "btn_bulk_add_to_group", 18);
    auto* remove = accounts_ui::make_button(panel, "Bulk Remove from Group", "btn_bulk_remove_from_group", 20);
    connect(add, &QPushButton::clicked, this, &ADManagerApp::bulk_add_to_group);
    connect(remove, &QPushButton::clicked, this, &ADManagerApp::bulk_remove_from_group);
    buttons->addLayout(accounts_ui::padded(add, 2, 2, 2, 2));
    buttons->addLayout(accounts_ui::padded(remove, 2, 2, 2, 2));
    buttons->addStretch(1);
    column->addLayout(buttons);
}

// Reads the text box afresh on each call, so a caller that needs one fixed list, as the bulk
// change does, has to keep the returned copy.
std::vector<QString> ADManagerApp::_get_bulk_user_list() const { return unique_names(txt_bulk_users->toPlainText()); }

void ADManagerApp::bulk_add_to_group() { _bulk_change_group_membership(true); }

void ADManagerApp::bulk_remove_from_group() { _bulk_change_group_membership(false); }

// Works through the names in order on one connection and adds exactly one row to results for each.
// That makes results.size() the index of the first name not yet done, which fail_remaining depends
// on; a new branch in the loop must keep to one row per name.
void ADManagerApp::_bulk_change_group_membership(bool add) {
    const std::vector<QString> names = _get_bulk_user_list();
    if (names.empty()) {
        dialogs().show_warning(root, "Warning", "The username list is empty.");
        return;
    }
    const QString groupname = txt_bulk_target_group->text().trimmed();
    if (groupname.isEmpty()) {
        dialogs().show_warning(root, "Warning", "Enter or browse to a Target Group first.");
        return;
    }
    const QString n = QString::number(names.size());
    const bool go = add ? dialogs().ask_yes_no(root, "Confirm Bulk Add",
                                               "Add " + n + " user(s) to group:\n" + groupname + "\n\nContinue?")
                        : dialogs().ask_yes_no(root, "Confirm Bulk Remove",
                                               "Remove " + n + " user(s) from group:\n" + groupname + "\n\nContinue?");
    if (!go) return;

    // A null connection ends the action here without a log entry or a results window.
    auto conn = _connect_ad();
    if (!conn) return;

    std::vector<BulkResult> results;
    results.reserve(names.size());
    // An error of the client itself means the connection is gone: the names
    // not yet done all carry that error, and every name is still logged and shown.
    auto fail_remaining = [&](const std::exception& e) {
        const QString status = "ERROR: " + QString::fromStdString(e.what());
        // Starts at the first name without a row. With five names and an error while looking up
        // the third, results holds 2 rows, so indexes 2, 3 and 4 get the error, the third name
        // included.
        for (size_t i = results.size(); i < names.size(); ++i) results.push_back({names[i], status});
    };

    std::optional<std::string> group_dn;
    // An empty group_dn alone is ambiguous: the lookup may have thrown or found nothing. This flag
    // marks the first case, where the rows are already filled and must still be logged and shown.
    bool broken = false;
    try {
        group_dn = _get_group_dn(*conn, groupname.toStdString());
    } catch (const std::exception& e) {
        fail_remaining(e);
        broken = true;
    }
    // A group that was looked up and not found ends the action with one message and no rows, after
    // closing the connection.
    if (!broken && !group_dn) {
        dialogs().show_error(root, "Error", "Group '" + groupname + "' not found.");
        conn->unbind();
        return;
    }

    {  // the progress dialog closes before the connection and the rows
        // After a failed group lookup the total is 0 and the loop body never runs, since results
        // already covers every name.
        BulkProgress progress(root, "Bulk Group Membership", broken ? 0 : static_cast<int>(names.size()));
        // Advancing in the loop header means that a name skipped with continue counts as progress
        // too; only break leaves without advancing.
        for (size_t i = 0; !broken && i < names.size(); ++i, progress.advance()) {
            const QString& name = names[i];
            std::optional<std::string> user_dn;
            try {
                user_dn = _get_user_dn(*conn, name.toStdString());
            } catch (const std::exception& e) {
                // The current name has no row yet, so fail_remaining covers it along with those
                // after it. Pushing a row here first would shift its starting point.
                fail_remaining(e);
                break;
            }
            // An unknown user costs only its own row; the names after it are still tried.
            if (!user_dn) {
                results.push_back({name, "NOT FOUND"});
                continue;
            }
            try {
                // The change names a single member value, so adding or deleting it leaves the
                // group's other members as they are. A false answer is a refused change, and its
                // reason is read from the connection before the next request is made.
                if (conn->modify(*group_dn, {{add ? ModOp::Add : ModOp::Delete, "member", {*user_dn}}}))
                    results.push_back({name, add ? "ADDED" : "REMOVED"});
                else
                    results.push_back({name, "FAILED: " + QString::fromStdString(conn->result_text())});
            } catch (const std::exception& e) {
                // Unlike an error in the user lookup, one thrown here is charged to this name
                // alone and the loop goes on. If the next lookup throws as well, fail_remaining
                // takes over from there.
                results.push_back({name, "ERROR: " + QString::fromStdString(e.what())});
            }
        }
    }
    // Also reached when a lookup threw, so the connection is released on each path before the
    // results are logged.
    conn->unbind();

    const QString action = add ? "Bulk Add to Group" : "Bulk Remove from Group";
    // One log entry per name, in list order, with the same status text that the results window
    // shows.
    for (const auto& r : results) _log_action(action, r.name + " -> " + groupname, r.status);
    _show_results_log(action + " \u2014 Results", results);
}

}  // namespace tavimor
