/*
 * Builds a panel around one text box of computer names and runs bulk moves and deletes from it.
 * The box text is the state that import, browsing and clearing change, and each operation parses
 * it afresh before it starts. Move and delete check their input, ask for confirmation, then hand a
 * callback to the shared run step, which opens the connection and passes progress and cancellation
 * through. The results come back as one list, which is written to the action log and then shown in
 * a results window. If the connection can't be opened, neither happens.
 */
#include "features/computers/bulk_computer_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "run/bulk_progress.h"
#include "run/operation_run.h"
#include "run/ou_guard.h"
#include "storage/computer_list.h"
#include "storage/dn_match.h"
#include "storage/operation_log.h"
#include "storage/ou_policy.h"
#include "ui/pickers/pickers.h"
#include "widgets/dialogs.h"
#include "widgets/form_parts.h"
#include "widgets/results_window.h"

namespace tavimor {

// The policy is held by reference and the pickers are captured by reference in a click handler, so
// both must outlive the panel. The destination is held as a function rather than a string, so a
// move reads the OU as it stands at the moment of the click.
BulkComputerPanel::BulkComputerPanel(QWidget* parent, const OperationContext& context, const OuPolicy& policy,
                                     Pickers& pickers, std::function<QString()> destination_ou)
    : QGroupBox(parent), context_(context), policy_(policy), destination_ou_(std::move(destination_ou)) {
    QWidget* panel = this;
    auto* layout = form::set_up_panel(this, " Bulk Computer Operations ");
    setObjectName("frame_bulk_computers");
    layout->setSpacing(0);

    auto* label = new QLabel("Computer list (one name per line):", panel);
    layout->addWidget(label, 0, Qt::AlignLeft);

    txt_bulk_computers_ = new QPlainTextEdit(panel);
    txt_bulk_computers_->setObjectName("txt_bulk_computers");
    txt_bulk_computers_->setAccessibleName(label->text());
    txt_bulk_computers_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txt_bulk_computers_->setLineWrapMode(QPlainTextEdit::NoWrap);
    txt_bulk_computers_->setMinimumWidth(style::char_width(txt_bulk_computers_, 44));
    // The fixed height is four text lines plus 12 pixels for the frame and margins: with a line
    // spacing of 16 that is 76 pixels. Longer lists scroll.
    txt_bulk_computers_->setFixedHeight(txt_bulk_computers_->fontMetrics().lineSpacing() * 4 + 12);
    label->setBuddy(txt_bulk_computers_);
    layout->addSpacing(2);
    layout->addWidget(txt_bulk_computers_);
    layout->addSpacing(6);

    auto* list_buttons = new QHBoxLayout();
    list_buttons->setContentsMargins(0, 2, 0, 2);
    list_buttons->setSpacing(4);
    // The doubled ampersand shows as a single one; a lone ampersand would be taken as a keyboard
    // mnemonic.
    auto* browse_add = form::make_button(panel, "Browse && Add...", "btn_browse_add_bulk", 14);
    style::make_light(browse_add);
    auto* import = form::make_button(panel, "Import CSV/TXT...", "btn_import_bulk_list", 15);
    auto* clear = form::make_button(panel, "Clear List", "btn_clear_bulk_list", 10);
    list_buttons->addWidget(browse_add);
    list_buttons->addWidget(import);
    list_buttons->addWidget(clear);
    list_buttons->addStretch(1);
    layout->addLayout(list_buttons);

    auto* hint = new QLabel("Uses the Destination OU field above for bulk moves.", panel);
    hint->setObjectName("lbl_bulk_hint");
    hint->setStyleSheet("color: " + style::HINT_GRAY + ";");
    layout->addSpacing(4);
    layout->addWidget(hint, 0, Qt::AlignLeft);

    auto* run_buttons = new QHBoxLayout();
    run_buttons->setContentsMargins(0, 6, 0, 6);
    run_buttons->setSpacing(4);
    auto* move = form::make_button(panel, "Bulk Move to Destination OU", "btn_bulk_move_computers", 24);
    auto* remove = form::make_button(panel, "Bulk Delete", "btn_bulk_delete_computers", 12);
    style::make_danger(remove);
    run_buttons->addWidget(move);
    run_buttons->addWidget(remove);
    run_buttons->addStretch(1);
    layout->addLayout(run_buttons);

    // The panel is the connection's context object, so the handler is dropped with the panel and
    // can't run on a dead text box.
    connect(browse_add, &QPushButton::clicked, this,
            [this, &pickers] { pickers.browse_workstations_into(txt_bulk_computers_); });
    connect(import, &QPushButton::clicked, this, &BulkComputerPanel::import_list);
    connect(clear, &QPushButton::clicked, txt_bulk_computers_, &QPlainTextEdit::clear);
    connect(move, &QPushButton::clicked, this, &BulkComputerPanel::move_computers);
    connect(remove, &QPushButton::clicked, this, &BulkComputerPanel::delete_computers);
}

// Parsed from the box on each call and not cached, so edits typed by hand count in the next
// operation.
QStringList BulkComputerPanel::computer_list() const {
    return parse_bulk_computer_list(txt_bulk_computers_->toPlainText());
}

// A cancelled file dialog gives an empty path and ends the import silently. An unreadable file or
// one without names shows a box; in all three cases the list stays as it was.
void BulkComputerPanel::import_list() {
    const QString path = context_.dialogs.open_file(context_.window, "Import Computer List",
                                                    "CSV or Text files (*.csv *.txt);;All files (*.*)");
    if (path.isEmpty()) return;
    const auto imported = read_computer_import_file(path);
    if (!imported.ok()) {
        context_.dialogs.show_error(context_.window, "Import Error", imported.error);
        return;
    }
    const QStringList& names = *imported.value;
    if (names.isEmpty()) {
        context_.dialogs.show_info(context_.window, "Import", "No computer names found in that file.");
        return;
    }
    // The current list is parsed before merging, so the box is rewritten in its parsed form, not
    // as the raw text with lines appended. Setting the text this way also resets the box's undo
    // history.
    const QStringList combined = merge_imported_names(computer_list(), names);
    txt_bulk_computers_->setPlainText(combined.join('\n'));
    // The first number counts the names read from the file, not how far the list grew; the second
    // is the length of the merged list.
    context_.dialogs.show_info(
        context_.window, "Import",
        QString("Imported %1 name(s) (%2 total in list).").arg(names.size()).arg(combined.size()));
}

// Names and destination are read once at the start, so what the user confirms is what the run
// uses. The destination is tested before the question and before a connection is opened; the place
// of each computer can be tested only during the run, when its DN is known.
void BulkComputerPanel::move_computers() {
    const QStringList names = computer_list();
    const QString dest_ou = destination_ou_();
    if (names.isEmpty()) {
        context_.dialogs.show_warning(context_.window, "Warning", "The bulk computer list is empty.");
        return;
    }
    if (dest_ou.isEmpty()) {
        context_.dialogs.show_warning(context_.window, "Warning", "Enter or browse to a Destination OU first.");
        return;
    }
    if (destination_refused(context_, policy_, OuRule::MoveComputer, dest_ou)) return;
    if (!context_.dialogs.ask_yes_no(
            context_.window, "Confirm Bulk Move",
            QString("Move %1 computer(s) to:\n%2\n\nContinue?").arg(names.size()).arg(dest_ou)))
        return;
    // Each computer is checked where it lies now, so that one outside the
    // allowed OUs is not pulled into them. The run reads its own copy of the
    // policy: the Settings tab may change the original meanwhile.
    const OuPolicy policy = policy_;
    // Captures the local policy copy by reference, which holds because the run returns before this
    // method does. The refusal gets the DN twice: as it is for the rule, and with control
    // characters escaped.
    const PlaceCheck check_place = [&](const std::string& dn) {
        const QString current = QString::fromStdString(dn);
        return policy.refusal(OuRule::MoveComputer, current, with_controls_escaped(current));
    };
    const auto results =
        run(names, [&](const DirectorySession& session, DirectoryConnection& conn, const std::vector<QString>& list,
                       const BulkProgressCallback& progress, const std::atomic<bool>* cancelled) {
            return bulk_move_computers(session, conn, list, dest_ou, progress, cancelled, {}, check_place);
        });
    // An empty optional means the run never started, so there is nothing to log or show. This
    // differs from a run that returned rows with failures in them.
    if (!results) return;
    // The log rows are written before the results window opens. Each row names both ends of the
    // move, such as "PC01 -> OU=Lab,DC=example,DC=com".
    log_bulk_results(context_.log, "Bulk Move Computer", *results,
                     [&](const QString& name) { return name + " -> " + dest_ou; });
    ResultsWindow::show_results(context_.window, "Bulk Move Results", *results);
}

void BulkComputerPanel::delete_computers() {
    const QStringList names = computer_list();
    if (names.isEmpty()) {
        context_.dialogs.show_warning(context_.window, "Warning", "The bulk computer list is empty.");
        return;
    }
    // The count comes from the parsed list, so it is the number of names handed to the run,
    // whether or not each has a computer object.
    if (!context_.dialogs.ask_yes_no(
            context_.window, "Confirm Bulk Delete",
            QString("Permanently delete %1 computer object(s)?\n\nThis cannot be undone.").arg(names.size())))
        return;
    const auto results =
        run(names, [&](const DirectorySession& session, DirectoryConnection& conn, const std::vector<QString>& list,
                       const BulkProgressCallback& progress, const std::atomic<bool>* cancelled) {
            return bulk_delete_computers(session, conn, list, progress, cancelled);
        });
    if (!results) return;
    log_bulk_results(context_.log, "Bulk Delete Computer", *results, [](const QString& name) { return name; });
    ResultsWindow::show_results(context_.window, "Bulk Delete Results", *results);
}

// The list, the callback and the connection holder are captured by reference, so the bulk run must
// be over before this method returns. The local object hides the method's own name within this
// body.
std::optional<std::vector<BulkResult>> BulkComputerPanel::run(const QStringList& names, const BulkRun& bulk_run) {
    OperationRun run(context_, Security::Plain);
    if (!run.ok()) return std::nullopt;
    const std::vector<QString> list(names.begin(), names.end());
    return run.run_bulk(
        "Bulk Computer Operations", static_cast<int>(names.size()),
        [&](DirectoryConnection& c, const BulkProgressCallback& report, const std::atomic<bool>& cancelled) {
            // The cancel flag goes on as a pointer to the same atomic, not as a copied value, so a
            // cancel made during the run is seen by the bulk operation.
            return bulk_run(run.session(), c, list, report, &cancelled);
        });
}
}  // namespace tavimor
