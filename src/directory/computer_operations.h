#pragma once
// The writes of the computer panels and the LAPS read, each on a bound
// connection and a DN already resolved. None throws.
#include <QString>
#include <optional>
#include <string>

#include "directory/directory_connection.h"
#include "directory/laps.h"
#include "directory/outcome.h"

namespace tavimor {

Outcome move_computer(DirectoryConnection& conn, const std::string& computer_dn, const QString& dest_ou,
                      const QString& computername);
// A plain delete: the directory refuses an object that still holds children.
Outcome delete_computer(DirectoryConnection& conn, const std::string& computer_dn, const QString& computername);
// Sets or clears the disabled flag, keeping every other flag as it is.
Outcome set_computer_enabled(DirectoryConnection& conn, const std::string& computer_dn, bool enable,
                             const QString& computername);

// The computer's LAPS attributes (readable over LDAPS only), or the error text.
struct LapsLookup {
    std::optional<LapsReading> reading;
    QString error;
};
LapsLookup read_laps(DirectoryConnection& conn, const std::string& computer_dn);

inline const QString LAPS_ACTION = QStringLiteral("Retrieve LAPS Password");

// What a LAPS read comes to for the operator: the password to show in the
// LAPS dialog, or the box that says why there is none; and the action-log
// result (which never holds the password).
struct LapsOutcome {
    std::optional<LapsReading> shown;  // a readable password, with its source and expiry
    bool failed = false;               // an "Error" box rather than an information box
    QString title, message;            // the box, when no password is shown
    QString log_result;
};
LapsOutcome laps_outcome(LapsLookup found, const QString& computername);

}  // namespace tavimor
