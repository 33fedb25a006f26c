// The " Bulk Computer Operations " panel: a list of computer names, typed or
// imported, moved or deleted in one run over one connection.
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>

#include "app/ad_manager_app.h"
#include "widgets/bulk_progress.h"
#include "widgets/dialogs.h"
#include "widgets/styles.h"
#include "directory/dn.h"
#include "features/computers/computer_common.h"
#include "storage/computer_list.h"

namespace tavimor {

namespace {

// One status per name, in list order. `write` answers true for a success;
// a refusal becomes "FAILED: {result}" and an error "ERROR: {e}". When the
// lookup itself raises, the connection is no longer usable: that name and
// every later one get "ERROR: {e}", so each listed name still gets its row.
std::vector<BulkResult> run_bulk(ADManagerApp& app, DirectoryConnection& conn, const QStringList& names,
                                 const QString& done_status,
                                 const std::function<bool(const std::string& dn)>& write) {
    std::vector<BulkResult> results;
    // The total is the number of listed names, so names that aren't found count towards progress
    // like the rest.
    BulkProgress progress(app.root, "Bulk Computer Operations", static_cast<int>(names.size()));
    // Progress advances in the loop's increment, so the `continue` for a name that isn't found
    // still moves it on. The `break` after a failed lookup skips it, and the progress object ends
    // with this function.
    for (qsizetype i = 0; i < names.size(); ++i, progress.advance()) {
        const QString& name = names[i];
        std::optional<std::string> dn;
        try {
            dn = app._get_computer_dn(conn, name.toStdString());
        } catch (const std::exception& e) {
            const QString status = "ERROR: " + QString::fromStdString(e.what());
            // Starts at the current name, which has no row yet. With five names and a lookup that
            // throws on the third (i = 2), two rows exist already and this adds three, so there
            // are five rows in list order.
            for (qsizetype j = i; j < names.size(); ++j) results.push_back({names[j], status});
            break;
        }
        // An empty result without an exception means the lookup worked but found no such computer.
        // The connection is still usable, so the run goes on.
        if (!dn) {
            results.push_back({name, "NOT FOUND"});
            continue;
        }
        try {
            // The result text is read straight after the refused write, before the next name's
            // lookup uses the same connection.
            if (write(*dn)) results.push_back({name, done_status});
            else results.push_back({name, "FAILED: " + QString::fromStdString(conn.result_text())});
        } catch (const std::exception& e) {
            // An exception in the write costs this name alone, unlike one in the lookup. If the
            // connection has in fact broken, the next lookup throws and fills in the remaining
            // rows.
            results.push_back({name, "ERROR: " + QString::fromStdString(e.what())});
        }
    }
    return results;
}

}  // namespace

void ADManagerApp::_build_bulk_computer_panel(QWidget* tab) {
    QGroupBox* panel = _add_panel(tab, " Bulk Computer Operations ", 10, 0);
    panel->setObjectName("frame_bulk_computers");
    // The cast is unchecked: it relies on the panel helper having installed a vertical box layout,
    // and another layout type there would make the calls below undefined behaviour.
    auto* layout = static_cast<QVBoxLayout*>(panel->layout());
    layout->setSpacing(0);

    auto* label = new QLabel("Computer list (one name per line):", panel);
    layout->addWidget(label, 0, Qt::AlignLeft);

    txt_bulk_computers = new QPlainTextEdit(panel);
    txt_bulk_computers->setObjectName("txt_bulk_computers");
    txt_bulk_computers->setAccessibleName(label->text());
    txt_bulk_computers->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txt_bulk_computers->setLineWrapMode(QPlainTextEdit::NoWrap);
    txt_bulk_computers->setMinimumWidth(style::char_width(txt_bulk_computers, 44));
    // Four text lines plus 12 pixels for the frame and margins: a line spacing of 15 gives 72
    // pixels.
    txt_bulk_computers->setFixedHeight(txt_bulk_computers->fontMetrics().lineSpacing() * 4 + 12);
    label->setBuddy(txt_bulk_computers);
    layout->addSpacing(2);
    layout->addWidget(txt_bulk_computers);
    layout->addSpacing(6);

    auto* list_buttons = new QHBoxLayout();
    list_buttons->setContentsMargins(0, 2, 0, 2);
    list_buttons->setSpacing(4);
    // The doubled ampersand shows as one; a single one would mark a keyboard mnemonic instead.
    btn_browse_add_bulk = make_button(panel, "Browse && Add...", "btn_browse_add_bulk", 15);
    style::make_light(btn_browse_add_bulk);
    auto* import = make_button(panel, "Import CSV/TXT...", "btn_import_bulk_list", 15);
    auto* clear = make_button(panel, "Clear List", "btn_clear_bulk_list", 10);
    list_buttons->addWidget(btn_browse_add_bulk);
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
    auto* move = make_button(panel, "Bulk Move to Destination OU", "btn_bulk_move_computers", 24);
    auto* remove = make_button(panel, "Bulk Delete", "btn_bulk_delete_computers", 12);
    style::make_danger(remove);
    run_buttons->addWidget(move);
    run_buttons->addWidget(remove);
    run_buttons->addStretch(1);
    layout->addLayout(run_buttons);

    connect(import, &QPushButton::clicked, this, &ADManagerApp::import_bulk_list);
    connect(clear, &QPushButton::clicked, this, &ADManagerApp::clear_bulk_list);
    connect(move, &QPushButton::clicked, this, &ADManagerApp::bulk_move_computers);
    connect(remove, &QPushButton::clicked, this, &ADManagerApp::bulk_delete_computers);
}

// Import, move and delete all take their names from here, so they share the same parsing rules.
QStringList ADManagerApp::_get_bulk_computer_list() {
    return parse_bulk_computer_list(txt_bulk_computers->toPlainText());
}

void ADManagerApp::clear_bulk_list() { txt_bulk_computers->clear(); }

// Reading the file reports failure by throwing. The text box is written after the last early
// return, so a cancelled dialog, a read error or a file without names leaves the list unchanged.
void ADManagerApp::import_bulk_list() {
    const QString path =
        dialogs().open_file(root, "Import Computer List", "CSV or Text files (*.csv *.txt);;All files (*.*)");
    if (path.isEmpty()) return;
    QStringList names;
    try {
        names = read_computer_import_file(path);
    } catch (const std::exception& e) {
        dialogs().show_error(root, "Import Error", QString::fromStdString(e.what()));
        return;
    }
    if (names.isEmpty()) {
        dialogs().show_info(root, "Import", "No computer names found in that file.");
        return;
    }
    // Joins the file's names to the parsed current list, and the box is then rewritten from the
    // result. The message below reports the names read from the file first, then the merged total,
    // so the two needn't differ by the old list's length.
    const QStringList combined = merge_imported_names(_get_bulk_computer_list(), names);
    txt_bulk_computers->setPlainText(combined.join('\n'));
    dialogs().show_info(root, "Import",
                        QString("Imported %1 name(s) (%2 total in list).").arg(names.size()).arg(combined.size()));
}

// Works through the cheap checks first: empty list, empty destination, allowed OUs, confirmation.
// The connection is opened after the last of them, so an early return has nothing to close.
void ADManagerApp::bulk_move_computers() {
    const QStringList names = _get_bulk_computer_list();
    // Trimmed, so a destination of spaces counts as empty below.
    const QString dest_ou = txt_dest_ou->text().trimmed();
    if (names.isEmpty()) {
        dialogs().show_warning(root, "Warning", "The bulk computer list is empty.");
        return;
    }
    if (dest_ou.isEmpty()) {
        dialogs().show_warning(root, "Warning", "Enter or browse to a Destination OU first.");
        return;
    }
    // The destination is tested once for the whole run, since each computer goes to the same OU.
    // With the restriction switched off the list of allowed OUs isn't consulted.
    if (computer_restriction_enabled && !_is_within_any_ou(dest_ou, computer_allowed_ous)) {
        dialogs().show_error(root, "Not Allowed",
                             "Computers can only be moved within one of these OUs (see Settings tab):\n\n" +
                                 _allowed_ou_list_text(computer_allowed_ous) + "\n\n'" + dest_ou +
                                 "' is outside those OUs.");
        return;
    }
    if (!dialogs().ask_yes_no(root, "Confirm Bulk Move",
                              QString("Move %1 computer(s) to:\n%2\n\nContinue?").arg(names.size()).arg(dest_ou)))
        return;
    auto conn = _connect_ad();
    if (!conn) return;
    const std::string superior = dest_ou.toStdString();
    // Keeps each computer's own RDN and changes its parent: CN=PC01,OU=Old,DC=example,DC=com moved
    // to OU=New,DC=example,DC=com stays CN=PC01 under the new OU. A false return turns into a
    // "FAILED" row.
    const auto results = run_bulk(*this, *conn, names, "MOVED", [&](const std::string& dn) {
        return conn->modify_dn(dn, first_rdn(dn), superior);
    });
    // The results hold their own strings, so the connection can be closed before they are logged
    // and shown. It then isn't kept open while the user reads the window.
    conn->unbind();
    for (const auto& r : results) _log_action("Bulk Move Computer", r.name + " -> " + dest_ou, r.status);
    _show_results_log("Bulk Move Results", results);
}

// Follows the bulk move without a destination: the names are read once, confirmed by count, and
// run over one connection.
void ADManagerApp::bulk_delete_computers() {
    const QStringList names = _get_bulk_computer_list();
    if (names.isEmpty()) {
        dialogs().show_warning(root, "Warning", "The bulk computer list is empty.");
        return;
    }
    if (!dialogs().ask_yes_no(
            root, "Confirm Bulk Delete",
            QString("Permanently delete %1 computer object(s)?\n\nThis cannot be undone.").arg(names.size())))
        return;
    auto conn = _connect_ad();
    if (!conn) return;
    // A refused delete, such as one for an object that still has children, returns false and
    // becomes that name's "FAILED" row; the names after it are still tried.
    const auto results =
        run_bulk(*this, *conn, names, "DELETED", [&](const std::string& dn) { return conn->delete_entry(dn); });
    conn->unbind();
    for (const auto& r : results) _log_action("Bulk Delete Computer", r.name, r.status);
    _show_results_log("Bulk Delete Results", results);
}

}  // namespace tavimor
