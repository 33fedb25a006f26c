/*
 * Shows the message boxes and file dialogs with Qt's own classes. The five box methods go through
 * one helper that fixes the text format and returns the button pressed; the two questions reduce
 * that button to a bool. Each call blocks until the operator has answered.
 */
#include "widgets/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace tavimor {

namespace {

// Box texts quote directory values (names, DNs, descriptions, server texts):
// shown as plain text, never read as markup.
QMessageBox::StandardButton run_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok) {
    QMessageBox box(icon, title, text, buttons, parent);
    // Qt's default guesses the format from the text, so a value that looks like HTML would be
    // rendered instead of shown as it is.
    box.setTextFormat(Qt::PlainText);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

void QtDialogs::show_info(QWidget* parent, const QString& title, const QString& text) {
    run_box(parent, QMessageBox::Information, title, text);
}

void QtDialogs::show_warning(QWidget* parent, const QString& title, const QString& text) {
    run_box(parent, QMessageBox::Warning, title, text);
}

void QtDialogs::show_error(QWidget* parent, const QString& title, const QString& text) {
    run_box(parent, QMessageBox::Critical, title, text);
}

bool QtDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    // Closing the box without a button counts as No, so only a press of Yes gives true.
    return run_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool QtDialogs::ask_retry_cancel(QWidget* parent, const QString& title, const QString& text) {
    // Closing the box counts as Cancel and gives false.
    return run_box(parent, QMessageBox::Warning, title, text, QMessageBox::Retry | QMessageBox::Cancel) ==
           QMessageBox::Retry;
}

QString QtDialogs::open_file(QWidget* parent, const QString& title, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}

QString QtDialogs::save_file(QWidget* parent, const QString& title, const QString& suggested_name,
                             const QString& filter) {
    // The suggested name is filled in beforehand; the dialog itself asks before an existing file
    // is chosen.
    return QFileDialog::getSaveFileName(parent, title, suggested_name, filter);
}

QString QtDialogs::choose_folder(QWidget* parent, const QString& title) {
    return QFileDialog::getExistingDirectory(parent, title);
}

}  // namespace tavimor
