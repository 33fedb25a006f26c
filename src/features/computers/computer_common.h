#pragma once
// Steps the computer operations share.
#include <QString>
#include <optional>
#include <string>

namespace tavimor {

class ADManagerApp;
class DirectoryConnection;

// The computer's DN for a single-object operation. Nothing after the
// "Computer not found" box, or after an "Error" box with the client's message
// when the lookup itself raised; in both cases the connection is closed and no
// action-log row is due.
std::optional<std::string> resolve_computer_dn(ADManagerApp& app, DirectoryConnection& conn,
                                               const QString& computername);

}  // namespace tavimor
