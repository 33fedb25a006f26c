// Computer lookup: finds computer accounts below the Base DN by name or DNS
// host name and shows a read-only summary of one of them.
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ad_manager_app.h"
#include "widgets/dialogs.h"
#include "widgets/styles.h"
#include "features/lookups/lookup_widgets.h"

namespace tavimor {

using lookups::make_button;

// Wires the Look Up button and the Enter key to the same lookup_computer() call, so both start the
// search in one way. The field is kept in txt_lookup_computer because lookup_computer() reads it
// later, so this method must have run first.
void ADManagerApp::_build_computer_lookup_panel(QWidget* tab) {
    QGroupBox* panel = _add_panel(tab, " Computer Lookup ", 0, 10);
    panel->setObjectName("frame_computer_lookup");
    QGridLayout* grid = lookups::panel_grid(panel);
    txt_lookup_computer = lookups::add_search_row(grid, 0, "Computer name:", "txt_lookup_computer", 30);
    auto* button = make_button(panel, "Look Up", "btn_lookup_computer", 12);
    auto* button_cell = new QHBoxLayout();
    button_cell->setContentsMargins(6, 0, 0, 0);
    button_cell->addWidget(button);
    grid->addLayout(button_cell, 0, 2, Qt::AlignLeft | Qt::AlignVCenter);
    // Column 3 holds no widget and takes all spare width, which keeps label, field and button
    // packed at the left.
    grid->setColumnStretch(3, 1);

    connect(button, &QPushButton::clicked, this, [this] { lookup_computer(); });
    connect(txt_lookup_computer, &QLineEdit::returnPressed, this, [this] { lookup_computer(); });
}

// Works in a fixed order: trimmed text, search, choice among several matches, log entry, dialog.
// Each early return comes before the log line, so only a lookup that settled on one entry is
// logged as a success.
void ADManagerApp::lookup_computer() {
    const QString query = txt_lookup_computer->text().trimmed();
    if (query.isEmpty()) {
        dialogs().show_warning(root, "Warning", "Enter a computer name to search.");
        return;
    }
    const auto found = _lookup_search(computer_lookup_filter(query.toStdString()), COMPUTER_LOOKUP_ATTRIBUTES);
    // No result at all ends the lookup here, while a search that ran and matched nothing goes on
    // to the message below.
    if (!found) return;
    if (found->empty()) {
        dialogs().show_error(root, "Error", QString("No computers found matching '%1'.").arg(query));
        return;
    }
    // With exactly one match this copy is the answer; with two or more it is only a starting value
    // that the picker's choice replaces.
    DirectoryEntry entry = found->front();
    if (found->size() > 1) {
        auto chosen = _pick_from_multiple_entries(*found, "Multiple Computers Found", [](const DirectoryEntry& e) {
            return QString::fromStdString(describe_computer_match(e));
        });
        if (!chosen) return;
        entry = std::move(*chosen);
    }
    const ComputerInfo info = computer_info_from(entry);
    // The typed text is only the fallback for cn, so a search by DNS host name still titles,
    // copies and logs the account under its cn.
    const QString computername = QString::fromStdString(text_or(entry, "cn", query.toStdString()));
    _log_action("Computer Lookup", computername, "SUCCESS");
    _show_computer_lookup_dialog(computername, info);
}

void ADManagerApp::_show_computer_lookup_dialog(const QString& computername, const ComputerInfo& info) {
    auto q = [](const std::string& s) { return QString::fromStdString(s); };
    QDialog* dialog =
        lookups::make_result_dialog(root, "computer_lookup_dialog", "Computer Lookup \u2014 " + computername, 440, 420);
    // This cast relies on make_result_dialog() installing a QVBoxLayout; another layout type there
    // would make it undefined behaviour.
    auto* layout = static_cast<QVBoxLayout*>(dialog->layout());

    lookups::add_dialog_header(layout, dialog, computername);

    auto* copies = new QHBoxLayout();
    copies->setSpacing(0);
    copies->addStretch(1);
    auto* copy_name = lookups::make_copy_button(dialog, "Copy Name", "btn_copy_name");
    copies->addWidget(copy_name);
    copies->addSpacing(4);
    auto* copy_dn = lookups::make_copy_button(dialog, "Copy DN", "btn_copy_dn");
    copies->addWidget(copy_dn);
    copies->addStretch(1);
    layout->addLayout(copies);
    // The copy handlers run after this method has returned, so they capture their own strings
    // instead of the info reference.
    const QString dn = q(info.dn);
    connect(copy_name, &QPushButton::clicked, dialog, [this, computername] { _copy_to_clipboard(computername); });
    connect(copy_dn, &QPushButton::clicked, dialog, [this, dn] { _copy_to_clipboard(dn); });

    auto* body = new QWidget(dialog);
    body->setObjectName("body");
    auto* body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(20, 14, 20, 14);
    body_layout->setSpacing(0);
    // Only the exact text "Disabled" gives red; every other status is drawn in green.
    _add_detail_row(body, "Status:", q(info.status), info.status == "Disabled" ? style::RED : style::GREEN);
    _add_detail_row(body, "OS:", q(info.os));
    _add_detail_row(body, "OS Version:", q(info.os_version));
    _add_detail_row(body, "DNS Name:", q(info.dns_name));
    _add_detail_row(body, "OU:", q(info.ou));
    _add_detail_row(body, "Description:", q(info.description));
    _add_detail_row(body, "Last logon:", q(info.last_logon));
    _add_detail_row(body, "Created:", q(info.created));
    // The stretch takes the height left below the rows, so they stay together at the top when the
    // dialog grows.
    body_layout->addStretch(1);
    layout->addWidget(body, 1);

    auto* close = make_button(dialog, "Close", "btn_close", 12);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then press
    // this one.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    layout->addSpacing(16);
    layout->addWidget(close, 0, Qt::AlignHCenter);
    layout->addSpacing(16);

    dialog->show();  // modal, but the lookup does not wait for it
}

}  // namespace tavimor
