#pragma once
// The picker windows that fill the panels' fields: the user and group search
// pickers, the workstation picker, the OU tree picker and the favourite-OU
// quick-pick. Each opens over the main window and returns at once.
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "storage/ou_settings.h"

class QLineEdit;
class QPlainTextEdit;
class QWidget;

namespace tavimor {

class Connector;
class Dialogs;
class OuPolicy;

class Pickers : public QObject {
    Q_OBJECT
public:
    Pickers(QWidget* window, Dialogs& dialogs, Connector& connector, const OuPolicy& policy);

    // Search pickers: the picked name goes into `target`.
    void browse_users(QLineEdit* target);
    void browse_groups(QLineEdit* target);
    // Workstation picker: one name into `target`, or several appended to `bulk_list`.
    void browse_workstation(QLineEdit* target);
    void browse_workstations_into(QPlainTextEdit* bulk_list);
    // OU tree picker over `roots`: fills `target`, or calls `on_pick` with (DN, label) when given.
    void browse_ou(QLineEdit* target, const std::vector<OuRef>& roots,
                   std::function<void(const QString& dn, const QString& label)> on_pick = {});
    // A destination OU picker: the allowed OUs when the restriction for users
    // (or computers) is on and lists some, otherwise the whole domain.
    void browse_destination_ou(QLineEdit* target, bool users);
    // The ★ quick-pick: puts a favourite OU's DN into `target`.
    void pick_favorite(QLineEdit* target);
    // A one-entry list for the Base DN, or nothing after the "Enter a Base DN first." warning.
    std::optional<std::vector<OuRef>> domain_scope();

private:
    void browse_workstations(bool bulk_mode, QLineEdit* single_target, QPlainTextEdit* bulk_list);

    QWidget* window_;
    Dialogs& dialogs_;
    Connector& connector_;
    const OuPolicy& policy_;
};

}  // namespace tavimor
