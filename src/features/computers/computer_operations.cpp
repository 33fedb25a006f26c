// The " Computer Operations " panel: move, delete, enable and disable one
// computer account. Each operation opens its own connection, makes at most one
// write, shows the outcome and then appends its action-log row.
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <charconv>
#include <stdexcept>

#include "app/ad_manager_app.h"
#include "widgets/dialogs.h"
#include "widgets/styles.h"
#include "directory/dn.h"
#include "directory/value_format.h"
#include "features/computers/computer_common.h"

namespace tavimor {

namespace {

// Puts a label in column 0 and its field in column 1 of the given row. The label text doubles as
// the field's accessible name, so a screen reader announces what is seen. The parent widget owns
// both, so callers keep the returned pointer without deleting it.
QLineEdit* make_entry(QGridLayout* grid, QWidget* parent, int row, const QString& label_text, const char* name) {
    auto* label = new QLabel(label_text, parent);
    auto* entry = new QLineEdit(parent);
    entry->setObjectName(name);
    entry->setFixedWidth(style::char_width(entry, 30));
    entry->setAccessibleName(label_text);
    label->setBuddy(entry);
    grid->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(entry, row, 1);
    return entry;
}

// The userAccountControl of the base read, as a whole number.
std::int64_t whole_number(const DirectoryValue& value) {
    // A null pointer means that the attribute came back without a value. Throwing here, rather
    // than returning 0, keeps the caller from writing back flags computed from nothing.
    const Scalar* first = value.first();
    if (!first) throw std::runtime_error("Could not read the current userAccountControl value.");
    // A value already held as an integer is used directly; other kinds go through their text form
    // below.
    if (const auto* n = std::get_if<std::int64_t>(first)) return *n;
    const std::string text = scalar_text(*first);
    std::int64_t n = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be consumed: "4096" gives 4096, while "4096x" stops at the x and throws.
    // A leading space or plus sign and a number too large for 64 bits are refused too, since
    // from_chars reports an error for them.
    if (text.empty() || res.ec != std::errc() || res.ptr != text.data() + text.size())
        throw std::runtime_error("The userAccountControl value is not a whole number: " + text);
    return n;
}

}  // namespace

// Callers must return at once on an empty result and not unbind again. With a DN in hand the
// connection is still open, and closing it on each later path is the caller's job.
std::optional<std::string> resolve_computer_dn(ADManagerApp& app, DirectoryConnection& conn,
                                               const QString& computername) {
    std::optional<std::string> dn;
    try {
        dn = app._get_computer_dn(conn, computername.toStdString());
    } catch (const std::exception& e) {
        app.dialogs().show_error(app.root, "Error", QString::fromStdString(e.what()));
        conn.unbind();
        return std::nullopt;
    }
    // This path falls through to the final return, which then hands back the empty optional.
    if (!dn) {
        app.dialogs().show_error(app.root, "Error", "Computer not found in Active Directory.");
        conn.unbind();
    }
    return dn;
}

void ADManagerApp::_build_computer_operations_panel(QWidget* tab) {
    QGroupBox* panel = _add_panel(tab, " Computer Operations ", 0, 10);
    panel->setObjectName("frame_computer_operations");
    // The panel already has a layout of its own and a widget can carry just one, so the grid lives
    // on this inner widget, which is added to the panel's layout at the end.
    auto* holder = new QWidget(panel);
    auto* grid = new QGridLayout(holder);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);

    txt_computer = make_entry(grid, holder, 0, "Target Computer Name:", "txt_computer");
    btn_browse_computer = make_button(holder, "Browse...", "btn_browse_computer", 10);
    style::make_light(btn_browse_computer);
    grid->addWidget(btn_browse_computer, 0, 2);

    txt_dest_ou = make_entry(grid, holder, 1, "Destination OU (full DN):", "txt_dest_ou");
    btn_browse_dest_ou = make_button(holder, "Browse...", "btn_browse_dest_ou", 10);
    style::make_light(btn_browse_dest_ou);
    grid->addWidget(btn_browse_dest_ou, 1, 2);
    btn_favorite_dest_ou = make_button(holder, "\u2605", "btn_favorite_dest_ou", 2);
    grid->addWidget(btn_favorite_dest_ou, 1, 3);

    auto* move = make_button(holder, "Move Computer to OU", "btn_move_computer", 22);
    grid->addWidget(move, 2, 0, 1, 2, Qt::AlignHCenter);
    // The extra 12 pixels set the button apart from its neighbours. It is centred in the row, so
    // it gets 6 above and 6 below: a button 26 high makes a row of 38.
    grid->setRowMinimumHeight(2, move->sizeHint().height() + 12);

    auto* remove = make_button(holder, "Delete Computer", "btn_delete_computer", 22);
    style::make_danger(remove);
    grid->addWidget(remove, 3, 0, 1, 2, Qt::AlignHCenter);

    auto* enable = make_button(holder, "Enable Computer", "btn_enable_computer", 18);
    auto* disable = make_button(holder, "Disable Computer", "btn_disable_computer", 18);
    grid->addWidget(enable, 4, 0, Qt::AlignHCenter);
    grid->addWidget(disable, 4, 1, Qt::AlignHCenter);

    auto* laps = make_button(holder, "Retrieve LAPS Password", "btn_retrieve_laps", 22);
    style::make_amber(laps);
    grid->addWidget(laps, 5, 0, 1, 2, Qt::AlignHCenter | Qt::AlignBottom);
    // The button is aligned to the bottom of its row, so the extra 6 pixels all fall above it.
    grid->setRowMinimumHeight(5, laps->sizeHint().height() + 6);
    // Column 4 holds no widget and takes up the spare width, which keeps the fields and buttons
    // together on the left when the window widens.
    grid->setColumnStretch(4, 1);

    panel->layout()->addWidget(holder);

    connect(move, &QPushButton::clicked, this, &ADManagerApp::move_computer);
    connect(remove, &QPushButton::clicked, this, &ADManagerApp::delete_computer);
    connect(enable, &QPushButton::clicked, this, &ADManagerApp::enable_computer);
    connect(disable, &QPushButton::clicked, this, &ADManagerApp::disable_computer);
    connect(laps, &QPushButton::clicked, this, &ADManagerApp::retrieve_laps_password);
}

// Goes from checks that need no connection to the lookup, the confirmation and then a single
// write. Once the DN is found, each way out must close the connection: a declined question does so
// itself, and the other outcomes share the call at the end.
void ADManagerApp::move_computer() {
    const QString computername = txt_computer->text().trimmed();
    const QString dest_ou = txt_dest_ou->text().trimmed();
    if (computername.isEmpty() || dest_ou.isEmpty()) {
        dialogs().show_warning(root, "Warning", "Enter both Computer Name and Destination OU.");
        return;
    }
    // Only the destination is tested, before any connection is opened.
    if (computer_restriction_enabled && !_is_within_any_ou(dest_ou, computer_allowed_ous)) {
        dialogs().show_error(root, "Not Allowed",
                             "Computers can only be moved within one of these OUs (see Settings tab):\n\n" +
                                 _allowed_ou_list_text(computer_allowed_ous) + "\n\n'" + dest_ou +
                                 "' is outside those OUs.");
        return;
    }
    auto conn = _connect_ad();
    if (!conn) return;
    const auto dn = resolve_computer_dn(*this, *conn, computername);
    if (!dn) return;
    const QString computer_dn = QString::fromStdString(*dn);
    // Cut at the first unescaped comma, so a name holding "\," keeps its RDN whole.
    const std::string rdn = first_rdn(*dn);
    // Shows the DN that was found, not just the typed name, so the user can see which object will
    // move. Declining writes no log row, since nothing was attempted.
    if (!dialogs().ask_yes_no(root, "Confirm Move",
                              "Move computer:\n" + computer_dn + "\n\nto:\n" + dest_ou + "\n\nContinue?")) {
        conn->unbind();
        return;
    }
    // Built before the write, so the log names the place the computer came from; after a
    // successful move the old DN no longer points to it.
    const QString target = computer_dn + " -> " + dest_ou;
    try {
        // The RDN is passed unchanged, so this changes the parent and not the name. A false return
        // is the directory's refusal and is logged as "FAILED"; an exception goes to the handler
        // below and is logged as "ERROR".
        if (conn->modify_dn(*dn, rdn, dest_ou.toStdString())) {
            dialogs().show_info(root, "Success", "Moved " + computername + " to " + dest_ou);
            _log_action("Move Computer", target, "SUCCESS");
        } else {
            const QString result = QString::fromStdString(conn->result_text());
            dialogs().show_error(root, "Error", "Move failed: " + result);
            _log_action("Move Computer", target, "FAILED: " + result);
        }
    } catch (const std::exception& e) {
        const QString message = QString::fromStdString(e.what());
        dialogs().show_error(root, "Error", message);
        _log_action("Move Computer", target, "ERROR: " + message);
    }
    conn->unbind();
}

// Same course as a move, with a DN as the log target. The DN is copied to a string before the
// write, so the log can still name the object once it is gone.
void ADManagerApp::delete_computer() {
    const QString computername = txt_computer->text().trimmed();
    if (computername.isEmpty()) {
        dialogs().show_warning(root, "Warning", "Enter a Target Computer Name.");
        return;
    }
    auto conn = _connect_ad();
    if (!conn) return;
    const auto dn = resolve_computer_dn(*this, *conn, computername);
    if (!dn) return;
    const QString computer_dn = QString::fromStdString(*dn);
    // The box shows the full DN because the typed name alone doesn't tell where the object lies.
    if (!dialogs().ask_yes_no(root, "Confirm Delete",
                              "Permanently delete this computer object?\n\n" + computer_dn +
                                  "\n\nThis cannot be undone.")) {
        conn->unbind();
        return;
    }
    try {
        // A plain delete: the directory refuses an object that still holds children.
        if (conn->delete_entry(*dn)) {
            dialogs().show_info(root, "Success", "Deleted computer: " + computername);
            _log_action("Delete Computer", computer_dn, "SUCCESS");
        } else {
            // Read right after the refused delete and kept, so the box and the log row carry the
            // same text.
            const QString result = QString::fromStdString(conn->result_text());
            dialogs().show_error(root, "Error", "Delete failed: " + result);
            _log_action("Delete Computer", computer_dn, "FAILED: " + result);
        }
    } catch (const std::exception& e) {
        const QString message = QString::fromStdString(e.what());
        dialogs().show_error(root, "Error", message);
        _log_action("Delete Computer", computer_dn, "ERROR: " + message);
    }
    conn->unbind();
}

void ADManagerApp::enable_computer() { _toggle_computer_account(true); }

void ADManagerApp::disable_computer() { _toggle_computer_account(false); }

// Reads the current flags, changes one bit and writes the number back, all over one connection.
// There is no confirmation question, as the opposite button reverses the change. A failed read
// ends in the same handler as a failed write, so it also gets a log row.
void ADManagerApp::_toggle_computer_account(bool enable) {
    const QString computername = txt_computer->text().trimmed();
    if (computername.isEmpty()) {
        dialogs().show_warning(root, "Warning", "Enter a Target Computer Name.");
        return;
    }
    auto conn = _connect_ad();
    if (!conn) return;
    const auto dn = resolve_computer_dn(*this, *conn, computername);
    if (!dn) return;
    const QString computer_dn = QString::fromStdString(*dn);
    // Enable and disable are tested on where the computer lies now.
    if (computer_restriction_enabled && !_is_within_any_ou(computer_dn, computer_allowed_ous)) {
        // This early return bypasses the shared close at the end, so it closes the connection
        // itself, before the box opens and waits for the user.
        conn->unbind();
        dialogs().show_error(
            root, "Not Allowed",
            "This tool is only allowed to enable/disable computers within one of these OUs (see Settings tab):\n\n" +
                _allowed_ou_list_text(computer_allowed_ous) + "\n\n'" + computername + "' is outside those OUs.");
        return;
    }
    const QString action = enable ? "Enable Computer" : "Disable Computer";
    try {
        // The entries are looked at only when the search succeeded. A failed search and an empty
        // answer throw the same message, and the handler below turns it into an error box and an
        // "ERROR" row.
        if (!conn->search(*dn, "(objectClass=computer)", {"userAccountControl"}, std::nullopt, true) ||
            conn->entries().empty())
            throw std::runtime_error("Could not read the current userAccountControl value.");
        // Throws when the attribute is missing or isn't a whole number, which leaves before the
        // write, so the account stays untouched.
        const std::int64_t current = whole_number(conn->entries().front().get("userAccountControl"));
        // Only the disabled bit changes; every other flag is written back as it was.
        const std::int64_t wanted = enable ? (current & ~ACCOUNTDISABLE) : (current | ACCOUNTDISABLE);
        // Replace swaps out the whole stored value, which is why the full number is computed from
        // the one just read and not the single bit sent.
        if (conn->modify(*dn, {{ModOp::Replace, "userAccountControl", {wanted}}})) {
            dialogs().show_info(root, "Success",
                                (enable ? "Enabled computer: " : "Disabled computer: ") + computername);
            _log_action(action, computer_dn, "SUCCESS");
        } else {
            const QString result = QString::fromStdString(conn->result_text());
            dialogs().show_error(root, "Error", result);
            _log_action(action, computer_dn, "FAILED: " + result);
        }
    } catch (const std::exception& e) {
        const QString message = QString::fromStdString(e.what());
        dialogs().show_error(root, "Error", message);
        _log_action(action, computer_dn, "ERROR: " + message);
    }
    // Reached after success, refusal and exception alike, since the handler doesn't return.
    conn->unbind();
}

}  // namespace tavimor
