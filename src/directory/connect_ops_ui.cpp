// Opening directory connections from the connection fields, and the DN resolvers.
#include <QLineEdit>
#include <QMainWindow>

#include "app/ad_manager_app.h"
#include "widgets/dialogs.h"
#include "directory/resolvers.h"

namespace tavimor {

namespace {

// %1 takes the text of the exception that ended the opening.
const QString SECURE_FAILURE_TEXT =
    "This action requires an encrypted LDAPS connection (port 636) to the domain controller.\n\n%1\n\n"
    "Confirm the DC has a valid certificate for LDAPS and that port 636 is reachable. As a fallback, "
    "LDAP signing/sealing (Simple Bind + TLS via StartTLS) may also work if LDAPS itself isn't available "
    "\u2014 ask your AD admin which your environment supports.";

}  // namespace

// Returns null once the operator has been shown an error box, so callers only need to stop on null
// and should not report the failure again.
std::unique_ptr<DirectoryConnection> ADManagerApp::open_connection(Security security) {
    const QString server = txt_server->text().trimmed();
    const QString admin = txt_admin->text().trimmed();
    const QString basedn = txt_basedn->text().trimmed();
    const QString password = txt_password->text();  // exactly as typed
    // The first three fields are trimmed before this test, so one holding only spaces counts as
    // empty. The password is not trimmed, since a space may belong to it, and one made of spaces
    // passes.
    if (server.isEmpty() || admin.isEmpty() || basedn.isEmpty() || password.isEmpty()) {
        dialogs().show_error(root, "Error", "Please fill in all connection settings, including the admin password.");
        return nullptr;
    }
    try {
        // Opening reports failure by throwing; the catch below turns that into a box and a null
        // result, so no std::exception from it reaches the caller.
        return DirectoryConnection::open(server.toStdString(), security, admin.toStdString(), password.toStdString());
    } catch (const std::exception& e) {
        const QString message = QString::fromStdString(e.what());
        // A plain connection shows the bare message; other security modes wrap it in the advice
        // about certificates and port 636.
        if (security == Security::Plain) dialogs().show_error(root, "Connection Failed", message);
        else dialogs().show_error(root, "Secure Connection Failed", SECURE_FAILURE_TEXT.arg(message));
        return nullptr;
    }
}

std::unique_ptr<DirectoryConnection> ADManagerApp::_connect_ad() { return open_connection(Security::Plain); }

std::unique_ptr<DirectoryConnection> ADManagerApp::_connect_ad_secure() { return open_connection(Security::Ldaps); }

std::optional<std::string> ADManagerApp::_get_user_dn(DirectoryConnection& conn, const std::string& username) {
    return find_user_dn(conn, base_dn(), username);
}

std::optional<std::string> ADManagerApp::_get_group_dn(DirectoryConnection& conn, const std::string& groupname) {
    return find_group_dn(conn, base_dn(), groupname);
}

std::optional<std::string> ADManagerApp::_get_computer_dn(DirectoryConnection& conn, const std::string& computername) {
    return find_computer_dn(conn, base_dn(), computername);
}

}  // namespace tavimor
