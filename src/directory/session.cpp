#include "directory/session.h"

#include "directory/resolvers.h"

namespace tavimor {

std::unique_ptr<DirectoryConnection> DirectorySession::connect(Security security) const {
    return DirectoryConnection::open(settings_.server, security, settings_.admin, settings_.password, settings_.options);
}

NameMatch DirectorySession::user_dn(DirectoryConnection& conn, const std::string& name) const {
    return find_user_dn(conn, settings_.base_dn, name);
}

NameMatch DirectorySession::group_dn(DirectoryConnection& conn, const std::string& name) const {
    return find_group_dn(conn, settings_.base_dn, name);
}

NameMatch DirectorySession::computer_dn(DirectoryConnection& conn, const std::string& name) const {
    return find_computer_dn(conn, settings_.base_dn, name);
}

}  // namespace tavimor
