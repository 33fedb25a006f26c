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

}  // namespace tavimor
