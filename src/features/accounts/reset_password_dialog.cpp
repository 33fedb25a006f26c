#include "features/accounts/reset_password_dialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "directory/password_generator.h"
#include "platform/crypto.h"
#include "run/operation_run.h"
#include "storage/ou_policy.h"
#include "widgets/dialogs.h"
#include "widgets/secret_clipboard.h"
#include "widgets/secret_field.h"
#include "widgets/styles.h"

namespace tavimor {

namespace {

// Emptied with setText, which also drops the entry's undo history of typed
// characters; the text it held is overwritten once no one else shares it.
void wipe(QLineEdit* entry) {
    QString held = entry->text();
    entry->setText(QString());
    wipe_text(held);
}

QLabel* value_label(const QString& text, QWidget* parent, const char* name) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);  // a DN's characters are shown, never read as markup
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

// A label with its entry as buddy; the entry carries the label's text as its accessible name.
QLabel* buddy_label(const QString& text, QLineEdit* entry, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(entry);
    entry->setAccessibleName(text);
    return label;
}

}  // namespace

ResetPasswordDialog* ResetPasswordDialog::start(const OperationContext& context, const OuPolicy& policy,
                                                const QString& username, std::function<void()> after_write) {
    Result<ResetTarget> target;
    {
        OperationRun run(context, Security::Plain);
        if (!run.ok()) return nullptr;
        const auto dn = run.resolve(&DirectorySession::user_dn, username, "User not found.");
        if (!dn) return nullptr;
        // The account's DN as it is now decides.
        if (auto refusal = policy.refusal(OuRule::ResetPassword, QString::fromStdString(*dn), username)) {
            run.close();
            context.dialogs.show_error(context.window, "Not Allowed", *refusal);
            return nullptr;
        }
        target = run.read([&](DirectoryConnection& c) { return read_reset_target(c, *dn); });
    }
    if (!target.ok()) {
        context.dialogs.show_error(context.window, "Error", target.error);
        return nullptr;
    }
    auto* dialog = new ResetPasswordDialog(context, username, *target.value, std::move(after_write));
    dialog->show();
    return dialog;
}

ResetPasswordDialog::ResetPasswordDialog(const OperationContext& context, const QString& username,
                                         const ResetTarget& target, std::function<void()> after_write)
    : QDialog(context.window),
      context_(context),
      username_(username),
      target_(target),
      after_write_(std::move(after_write)) {
    setObjectName("reset_password_dialog");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromUtf8("Reset Password \u2014 ") + username);
    setWindowModality(Qt::ApplicationModal);
    mark_secret_window(this);  // closed by the idle expiry, with what it holds

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(15, 15, 15, 15);

    auto* account = new QGridLayout();
    account->setHorizontalSpacing(8);
    account->addWidget(new QLabel("Display name:", this), 0, 0, Qt::AlignLeft | Qt::AlignTop);
    account->addWidget(
        value_label(target.display_name.isEmpty() ? "(none)" : target.display_name, this, "lbl_reset_display_name"), 0,
        1);
    account->addWidget(new QLabel("DN:", this), 1, 0, Qt::AlignLeft | Qt::AlignTop);
    account->addWidget(value_label(QString::fromStdString(target.dn), this, "lbl_reset_dn"), 1, 1);
    account->setColumnStretch(1, 1);
    layout->addLayout(account);
    layout->addSpacing(10);

    auto* fields = new QGridLayout();
    fields->setHorizontalSpacing(8);
    txt_new_ = new QLineEdit(this);
    txt_new_->setObjectName("txt_reset_new_password");
    style::mask_password(txt_new_);
    txt_confirm_ = new QLineEdit(this);
    txt_confirm_->setObjectName("txt_reset_confirm_password");
    style::mask_password(txt_confirm_);
    for (QLineEdit* entry : {txt_new_, txt_confirm_}) entry->setMinimumWidth(style::char_width(entry, 30));
    fields->addWidget(buddy_label("New Password:", txt_new_, this), 0, 0);
    fields->addWidget(txt_new_, 0, 1);
    fields->addWidget(buddy_label("Confirm Password:", txt_confirm_, this), 1, 0);
    fields->addWidget(txt_confirm_, 1, 1);

    auto* generate_button = new QPushButton("Generate", this);
    generate_button->setObjectName("btn_reset_generate");
    generate_button->setAutoDefault(false);  // Enter stays with Reset
    fields->addWidget(generate_button, 2, 1, Qt::AlignLeft);

    // Shown once a password has been generated: selectable, never editable.
    txt_generated_ = new SecretField(this);
    txt_generated_->setObjectName("txt_reset_generated_password");
    txt_generated_->setFont(style::mono_font(12));
    txt_generated_->setMinimumWidth(style::char_width(txt_generated_, 24));
    lbl_generated_ = buddy_label("Generated password:", txt_generated_, this);
    btn_copy_ = new QPushButton("Copy", this);
    btn_copy_->setObjectName("btn_reset_copy");
    btn_copy_->setAutoDefault(false);
    auto* generated_row = new QHBoxLayout();
    generated_row->addWidget(txt_generated_);
    generated_row->addWidget(btn_copy_);
    fields->addWidget(lbl_generated_, 3, 0);
    fields->addLayout(generated_row, 3, 1);
    for (QWidget* w : {static_cast<QWidget*>(lbl_generated_), static_cast<QWidget*>(txt_generated_),
                       static_cast<QWidget*>(btn_copy_)})
        w->setVisible(false);
    layout->addLayout(fields);
    layout->addSpacing(6);

    var_must_change_ = new QCheckBox("User must change password at next logon", this);
    var_must_change_->setObjectName("var_reset_must_change");
    var_must_change_->setChecked(true);
    layout->addWidget(var_must_change_);
    if (target.password_never_expires) {
        auto* note = new QLabel(
            "This account's password never expires, so \"User must change password at next logon\" has no effect "
            "on it.",
            this);
        note->setObjectName("lbl_reset_never_expires");
        note->setWordWrap(true);
        note->setFont(style::ui_font(8));
        note->setStyleSheet("color: " + style::HINT_GRAY + ";");
        layout->addWidget(note);
    }
    var_unlock_ = new QCheckBox("Unlock the account", this);
    var_unlock_->setObjectName("var_reset_unlock");
    var_unlock_->setChecked(true);
    layout->addWidget(var_unlock_);
    layout->addSpacing(10);

    auto* reset_button = new QPushButton("Reset", this);
    reset_button->setObjectName("btn_reset_ok");
    reset_button->setDefault(true);  // Enter
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("btn_reset_cancel");
    cancel->setAutoDefault(false);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(reset_button);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // New → Confirm → Generate (→ the generated password and Copy, once shown) → check boxes → Reset → Cancel.
    QWidget* order[] = {txt_new_,         txt_confirm_, generate_button, txt_generated_, btn_copy_,
                        var_must_change_, var_unlock_,  reset_button,    cancel};
    for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
    txt_new_->setFocus();

    connect(generate_button, &QPushButton::clicked, this, [this] { generate(); });
    connect(btn_copy_, &QPushButton::clicked, this, [this] { copy_secret_to_clipboard(txt_generated_->text()); });
    connect(reset_button, &QPushButton::clicked, this, [this] { reset(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);  // Escape rejects as well
    connect(this, &QDialog::finished, this, [this] { wipe_fields(); });
}

void ResetPasswordDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // An entry reads its mask character from its style sheet at a style
    // change; in a window of its own that works only once the window is
    // polished, so "*" is asked for again now.
    for (QLineEdit* entry : {txt_new_, txt_confirm_}) {
        QEvent changed(QEvent::StyleChange);
        QCoreApplication::sendEvent(entry, &changed);
    }
}

void ResetPasswordDialog::generate() {
    std::string generated = generate_password();
    QString password = QString::fromLatin1(generated.data(), static_cast<qsizetype>(generated.size()));
    crypto::wipe(generated.data(), generated.size());
    wipe_fields();
    txt_new_->setText(password);
    txt_confirm_->setText(password);
    txt_generated_->setText(password);
    for (QWidget* w : {static_cast<QWidget*>(lbl_generated_), static_cast<QWidget*>(txt_generated_),
                       static_cast<QWidget*>(btn_copy_)})
        w->setVisible(true);
    password.clear();  // the fields hold it now, and wipe it when they are emptied
}

void ResetPasswordDialog::reset() {
    QString password = txt_new_->text();  // exactly as typed, blanks included
    QString confirm = txt_confirm_->text();
    const bool empty = password.isEmpty(), match = password == confirm;
    wipe_text(confirm);
    if (empty || !match) {
        password.clear();
        context_.dialogs.show_warning(this, "Warning",
                                      empty ? "Please enter a new password." : "The passwords do not match.");
        return;
    }
    // The request shares the entry's characters and overwrites them when it
    // goes, once the fields have let go of them; the worker reads it in place.
    const PasswordReset request{std::move(password), var_must_change_->isChecked(), var_unlock_->isChecked()};

    // The boxes of the reset belong to this dialog, which stays on top.
    const OperationContext here{this, context_.dialogs, context_.connector, context_.log};
    PasswordResetOutcome outcome;
    bool written = false;
    {
        OperationRun run(here, Security::Ldaps);  // a password is only written over an encrypted connection
        if (run.ok()) {
            // The account as read when the dialog opened: the DN the OU policy checked, no second look-up.
            const ReadBack read_back{&run.session(), Security::Ldaps};
            outcome = run.read(
                [&](DirectoryConnection& c) { return reset_password(c, target_, username_, request, read_back); });
            written = true;
            run.close();
            if (outcome.password_set) wipe_fields();
            run.report(outcome, "Reset Password", QString::fromStdString(target_.dn));
        }
    }
    if (!written) return;
    const auto after_write = after_write_;  // the dialog may be on its way out
    if (outcome.password_set) accept();
    if (after_write) after_write();
}

void ResetPasswordDialog::wipe_fields() {
    for (QLineEdit* entry : {txt_new_, txt_confirm_, static_cast<QLineEdit*>(txt_generated_)}) wipe(entry);
}

}  // namespace tavimor
