#pragma once
// The dialog that shows a computer's LAPS password once: selectable, never
// editable, copied to the clipboard only when the operator asks.
#include <QDialog>
#include <optional>

namespace tavimor {

class LapsPasswordDialog : public QDialog {
    Q_OBJECT
public:
    // Opens the dialog (modal, deleted on close) and returns at once.
    static QWidget* open_for(QWidget* parent, const QString& computername, const QString& password,
                             const QString& source, const std::optional<QString>& expiration);

private:
    using QDialog::QDialog;
};

}  // namespace tavimor
