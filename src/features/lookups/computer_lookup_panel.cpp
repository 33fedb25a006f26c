/*
 * Builds the computer search row as a group box of its own and runs the lookup started from it. A
 * click or Enter leads to lookup(), which searches through run_read(), narrows the matches to one
 * entry with lookups::pick_one(), logs it and hands the converted record to show_dialog(). The
 * dialog only displays that record, so it needs no connection while it is open. All steps share
 * context_, which supplies the parent window, the message boxes and the log.
 */
#include "features/lookups/computer_lookup_panel.h"

#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "features/lookups/lookup_widgets.h"
#include "run/read_run.h"
#include "storage/operation_log.h"
#include "widgets/detail_row.h"
#include "widgets/dialogs.h"
#include "widgets/form_parts.h"
#include "widgets/styles.h"

namespace tavimor {

// The context is stored by value, so the caller's OperationContext object itself need not outlive
// the constructor call.
ComputerLookupPanel::ComputerLookupPanel(QWidget* parent, const OperationContext& context)
    : QGroupBox(parent), context_(context) {
    QWidget* panel = this;
    form::set_up_panel(this, " Computer Lookup ");
    setObjectName("frame_computer_lookup");
    QGridLayout* grid = form::panel_grid(this);
    txt_lookup_computer_ = lookups::add_search_row(grid, 0, "Computer name:", "txt_lookup_computer", 30);
    auto* button = form::make_button(panel, "Look Up", "btn_lookup_computer", 12);
    auto* button_cell = new QHBoxLayout();
    button_cell->setContentsMargins(6, 0, 0, 0);
    button_cell->addWidget(button);
    grid->addLayout(button_cell, 0, 2, Qt::AlignLeft | Qt::AlignVCenter);
    grid->setColumnStretch(3, 1);

    connect(button, &QPushButton::clicked, this, [this] { lookup(); });
    connect(txt_lookup_computer_, &QLineEdit::returnPressed, this, [this] { lookup(); });
}

// Each step that yields nothing ends the lookup before the log line, so "SUCCESS" is written only
// once a single entry has been settled on.
void ComputerLookupPanel::lookup() {
    const QString query = txt_lookup_computer_->text().trimmed();
    if (query.isEmpty()) {
        context_.dialogs.show_warning(context_.window, "Warning", "Enter a computer name to search.");
        return;
    }
    // run_read() supplies the connection and session to the callback, so the search base is the
    // one of that session and not a value kept in the panel.
    const auto matches = run_read(context_, [&](DirectoryConnection& c, const DirectorySession& s) {
        return find_computers(c, s.base_dn(), query.toStdString());
    });
    // This covers a read that gave no result. A read that found zero computers passes on, and
    // pick_one() reports it with its own text.
    if (!matches) return;
    const auto found = lookups::pick_one(context_, *matches);
    if (!found) return;
    // The reference points into found, so found has to stay in scope until the last use of entry.
    const DirectoryEntry& entry = *found;
    const ComputerInfo info = computer_info_from(entry);
    // When the entry has a cn, that name is shown and logged, whatever was typed; the query is
    // only the fallback.
    const QString computername = QString::fromStdString(text_or(entry, "cn", query.toStdString()));
    context_.log.action("Computer Lookup", computername, "SUCCESS");
    show_dialog(computername, info);
}

void ComputerLookupPanel::show_dialog(const QString& computername, const ComputerInfo& info) {
    auto q = [](const std::string& s) { return QString::fromStdString(s); };
    QDialog* dialog = lookups::make_result_dialog(context_.window, "computer_lookup_dialog",
                                                  "Computer Lookup \u2014 " + computername, 440, 420);
    // Valid only while make_result_dialog() installs a QVBoxLayout on the dialog.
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
    // The dialog stays open after this method returns, so the handlers hold copies of the name and
    // DN. Using the dialog as context object also ends both connections when it is deleted.
    const QString dn = q(info.dn);
    connect(copy_name, &QPushButton::clicked, dialog, [this, computername] { copy_to_clipboard(computername); });
    connect(copy_dn, &QPushButton::clicked, dialog, [this, dn] { copy_to_clipboard(dn); });

    auto* body = new QWidget(dialog);
    body->setObjectName("body");
    auto* body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(20, 14, 20, 14);
    body_layout->setSpacing(0);
    // The colour depends on an exact match with "Disabled"; a change to that wording in the record
    // would turn disabled accounts green.
    add_detail_row(body, "Status:", q(info.status), info.status == "Disabled" ? style::RED : style::GREEN);
    add_detail_row(body, "OS:", q(info.os));
    add_detail_row(body, "OS Version:", q(info.os_version));
    add_detail_row(body, "DNS Name:", q(info.dns_name));
    add_detail_row(body, "OU:", q(info.ou));
    add_detail_row(body, "Description:", q(info.description));
    add_detail_row(body, "Last logon:", q(info.last_logon));
    add_detail_row(body, "Created:", q(info.created));
    body_layout->addStretch(1);
    layout->addWidget(body, 1);

    auto* close = form::make_button(dialog, "Close", "btn_close", 12);
    // Switches off the auto-default that QDialog gives its push buttons, so Enter does not close
    // the dialog through it.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    layout->addSpacing(16);
    layout->addWidget(close, 0, Qt::AlignHCenter);
    layout->addSpacing(16);

    dialog->show();  // modal, but the lookup does not wait for it
}

}  // namespace tavimor
