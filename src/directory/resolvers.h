#pragma once
// Finding the DN of a user, group or computer from a typed name.
// Each gives the DN of the first entry in the server's order, or nothing.
// A refused search gives nothing; a broken connection raises DirectoryError.
#include <optional>
#include <string>

#include "directory/directory_connection.h"

namespace tavimor {

std::optional<std::string> find_user_dn(DirectoryConnection& conn, const std::string& base, const std::string& name);
std::optional<std::string> find_group_dn(DirectoryConnection& conn, const std::string& base, const std::string& name);
// Computers are searched below the domain's defaultNamingContext (or `fallback_base`
// when the server did not tell it), by common name or account name, "$" optional.
std::optional<std::string> find_computer_dn(DirectoryConnection& conn, const std::string& fallback_base,
                                            const std::string& name);
// The typed computer name trimmed and without its trailing "$" characters.
std::string bare_computer_name(const std::string& name);

}  // namespace tavimor
