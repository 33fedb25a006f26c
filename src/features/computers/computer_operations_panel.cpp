#include "features/computers/computer_operations_panel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "directory/computer_operations.h"
#include "features/computers/bitlocker_recovery_dialog.h"
#include "features/computers/laps_password_dialog.h"
#include "run/operation_run.h"
#include "run/ou_guard.h"
#include "storage/operation_log.h"
#include "storage/ou_policy.h"
#include "ui/pickers/pickers.h"
#include "widgets/dialogs.h"
#include "widgets/form_parts.h"

namespace tavimor {

namespace {

QLineEdit* make_entry(QGridLayout* grid, QWidget* parent, int row, const QString& label_text, const char* name) {
    auto* label = new QLabel(label_text, parent);
    auto* entry = form::make_entry(parent, label, name, 30);
    grid->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(entry, row, 1);
    return entry;
}

}  // namespace

ComputerOperationsPanel::ComputerOperationsPanel(QWidget* parent, const OperationContext& context,
                                                 const OuPolicy& policy, Pickers& pickers)
    : QGroupBox(parent), context_(context), policy_(policy) {
    auto* inner = form::set_up_panel(this, " Computer Operations ");
    setObjectName("frame_computer_operations");
    auto* holder = new QWidget(this);
    auto* grid = new QGridLayout(holder);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);

    txt_computer_ = make_entry(grid, holder, 0, "Target Computer Name:", "txt_computer");
    auto* browse_computer = form::make_button(holder, "Browse...", "btn_browse_computer", 9);
    style::make_light(browse_computer);
    grid->addWidget(browse_computer, 0, 2);

    txt_dest_ou_ = make_entry(grid, holder, 1, "Destination OU (full DN):", "txt_dest_ou");
    auto* browse_dest_ou = form::make_button(holder, "Browse...", "btn_browse_dest_ou", 9);
    style::make_light(browse_dest_ou);
    grid->addWidget(browse_dest_ou, 1, 2);
    auto* favorite_dest_ou = form::make_button(holder, "\u2605", "btn_favorite_dest_ou", 2);
    grid->addWidget(favorite_dest_ou, 1, 3);

    auto* move = form::make_button(holder, "Move Computer to OU", "btn_move_computer", 22);
    grid->addWidget(move, 2, 0, 1, 2, Qt::AlignHCenter);
    grid->setRowMinimumHeight(2, move->sizeHint().height() + 12);

    auto* remove = form::make_button(holder, "Delete Computer", "btn_delete_computer", 22);
    style::make_danger(remove);
    grid->addWidget(remove, 3, 0, 1, 2, Qt::AlignHCenter);

    auto* enable = form::make_button(holder, "Enable Computer", "btn_enable_computer", 18);
    auto* disable = form::make_button(holder, "Disable Computer", "btn_disable_computer", 18);
    grid->addWidget(enable, 4, 0, Qt::AlignHCenter);
    grid->addWidget(disable, 4, 1, Qt::AlignHCenter);

    // The two secrets the helpdesk reads from the directory, side by side.
    auto* laps = form::make_button(holder, "Retrieve LAPS Password", "btn_retrieve_laps", 22);
    style::make_amber(laps);
    auto* bitlocker = form::make_button(holder, "BitLocker Recovery...", "btn_bitlocker_recovery", 22);
    style::make_amber(bitlocker);
    auto* secrets = new QHBoxLayout();
    secrets->setContentsMargins(0, 0, 0, 0);
    secrets->setSpacing(6);
    secrets->addWidget(laps);
    secrets->addWidget(bitlocker);
    grid->addLayout(secrets, 5, 0, 1, 2, Qt::AlignHCenter | Qt::AlignBottom);
    grid->setRowMinimumHeight(5, laps->sizeHint().height() + 6);
    grid->setColumnStretch(4, 1);

    inner->addWidget(holder);

    connect(browse_computer, &QPushButton::clicked, this,
            [this, &pickers] { pickers.browse_workstation(txt_computer_); });
    connect(browse_dest_ou, &QPushButton::clicked, this,
            [this, &pickers] { pickers.browse_destination_ou(txt_dest_ou_, false); });
    connect(favorite_dest_ou, &QPushButton::clicked, this, [this, &pickers] { pickers.pick_favorite(txt_dest_ou_); });
    connect(move, &QPushButton::clicked, this, &ComputerOperationsPanel::move_computer);
    connect(remove, &QPushButton::clicked, this, &ComputerOperationsPanel::delete_computer);
    connect(enable, &QPushButton::clicked, this, [this] { set_computer_enabled(true); });
    connect(disable, &QPushButton::clicked, this, [this] { set_computer_enabled(false); });
    connect(laps, &QPushButton::clicked, this, &ComputerOperationsPanel::retrieve_laps_password);
    connect(bitlocker, &QPushButton::clicked, this, &ComputerOperationsPanel::bitlocker_recovery);
}

QString ComputerOperationsPanel::destination_ou() const { return txt_dest_ou_->text().trimmed(); }

std::optional<QString> ComputerOperationsPanel::computer_name() {
    const QString computername = txt_computer_->text().trimmed();
    if (computername.isEmpty()) {
        context_.dialogs.show_warning(context_.window, "Warning", "Enter a Target Computer Name.");
        return std::nullopt;
    }
    return computername;
}

std::optional<ComputerOperationsPanel::Target> ComputerOperationsPanel::open_target(Security security) {
    const auto computername = computer_name();
    if (!computername) return std::nullopt;
    auto run = std::make_unique<OperationRun>(context_, security);
    if (!run->ok()) return std::nullopt;
    const auto dn =
        run->resolve(&DirectorySession::computer_dn, *computername, "Computer not found in Active Directory.");
    if (!dn) return std::nullopt;
    return Target{std::move(run), *computername, *dn};
}

void ComputerOperationsPanel::move_computer() {
    const QString computername = txt_computer_->text().trimmed();
    const QString dest_ou = txt_dest_ou_->text().trimmed();
    if (computername.isEmpty() || dest_ou.isEmpty()) {
        context_.dialogs.show_warning(context_.window, "Warning", "Enter both Computer Name and Destination OU.");
        return;
    }
    // The destination is tested before any connection is opened.
    if (destination_refused(context_, policy_, OuRule::MoveComputer, dest_ou)) return;
    OperationRun run(context_, Security::Plain);
    if (!run.ok()) return;
    const auto dn =
        run.resolve(&DirectorySession::computer_dn, computername, "Computer not found in Active Directory.");
    if (!dn) return;
    // A computer outside the allowed OUs is not pulled into them; the move
    // goes to the very DN checked here.
    if (current_place_refused(run, context_, policy_, OuRule::MoveComputer, *dn)) return;
    const QString computer_dn = QString::fromStdString(*dn);
    if (!run.confirm("Confirm Move", "Move computer:\n" + computer_dn + "\n\nto:\n" + dest_ou + "\n\nContinue?"))
        return;
    run.report(
        run.perform([&](DirectoryConnection& c) { return tavimor::move_computer(c, *dn, dest_ou, computername); }),
        "Move Computer", computer_dn + " -> " + dest_ou);
}

void ComputerOperationsPanel::delete_computer() {
    auto target = open_target(Security::Plain);
    if (!target) return;
    const QString computer_dn = QString::fromStdString(target->dn);
    if (!target->run->confirm("Confirm Delete", "Permanently delete this computer object?\n\n" + computer_dn +
                                                    "\n\nThis cannot be undone."))
        return;
    target->run->report(target->run->perform([&](DirectoryConnection& c) {
        return tavimor::delete_computer(c, target->dn, target->name);
    }),
                        "Delete Computer", computer_dn);
}

void ComputerOperationsPanel::set_computer_enabled(bool enable) {
    auto target = open_target(Security::Plain);
    if (!target) return;
    const QString computer_dn = QString::fromStdString(target->dn);
    // Enable and disable are tested on where the computer lies now.
    if (auto refusal = policy_.refusal(OuRule::EnableDisableComputer, computer_dn, target->name)) {
        target->run->close();
        context_.dialogs.show_error(context_.window, "Not Allowed", *refusal);
        return;
    }
    target->run->report(target->run->perform([&](DirectoryConnection& c) {
        return tavimor::set_computer_enabled(c, target->dn, enable, target->name);
    }),
                        enable ? "Enable Computer" : "Disable Computer", computer_dn);
}

void ComputerOperationsPanel::retrieve_laps_password() {
    // The password attributes are only handed out over an encrypted connection.
    auto target = open_target(Security::Ldaps);
    if (!target) return;
    LapsLookup found = target->run->read([&](DirectoryConnection& c) { return read_laps(c, target->dn); });
    target->run.reset();  // closes it and drops the entries read
    const QString computername = target->name;
    // The password goes to no box, no log row and no debug line: only into the
    // dialog's entry and, when the operator asks, the clipboard.
    const LapsOutcome outcome = laps_outcome(std::move(found), computername);
    context_.log.action(LAPS_ACTION, computername, outcome.log_result);
    if (!outcome.shown) {
        if (outcome.failed) context_.dialogs.show_error(context_.window, outcome.title, outcome.message);
        else context_.dialogs.show_info(context_.window, outcome.title, outcome.message);
        return;
    }
    const LapsReading& reading = *outcome.shown;
    const QString source = QString::fromStdString(reading.source);
    std::optional<QString> expiration;
    if (reading.expiration) expiration = QString::fromStdString(*reading.expiration);
    LapsPasswordDialog::open_for(context_.window, computername, QString::fromStdString(*reading.password), source,
                                 expiration);
}

void ComputerOperationsPanel::bitlocker_recovery() {
    // With a name, that computer's keys; without one, the window waits for a key ID.
    BitLockerRecoveryDialog::open_for(context_, policy_, txt_computer_->text().trimmed());
}

}  // namespace tavimor
