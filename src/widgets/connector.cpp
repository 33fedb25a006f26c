/*
 * Opens a directory connection in the background and turns a failure into an error box, so the
 * caller gets either a connection or null with the operator already told.
 */
#include "widgets/connector.h"

#include "widgets/background.h"
#include "widgets/dialogs.h"

namespace tavimor {

namespace {

const QString SECURE_FAILURE_TEXT =
    "This action requires an encrypted LDAPS connection (port 636) to the domain controller.\n\n%1\n\n"
    "Confirm the DC has a valid certificate for LDAPS and that port 636 is reachable. As a fallback, "
    "LDAP signing/sealing (Simple Bind + TLS via StartTLS) may also work if LDAPS itself isn't available "
    "\u2014 ask your AD admin which your environment supports.";

}  // namespace

std::unique_ptr<DirectoryConnection> Connector::open(const DirectorySession& session, Security security) const {
    // Incomplete settings end here, before a connection is tried.
    if (!session.settings().complete()) {
        dialogs_.show_error(window_, "Error", "Please fill in all connection settings, including the admin password.");
        return nullptr;
    }
    try {
        return in_background([&] { return session.connect(security); });
    } catch (const std::exception& e) {
        // Plain shows the exception's text alone; any other security level puts it in place of %1
        // in the LDAPS advice.
        const QString message = QString::fromStdString(e.what());
        if (security == Security::Plain) dialogs_.show_error(window_, "Connection Failed", message);
        else dialogs_.show_error(window_, "Secure Connection Failed", SECURE_FAILURE_TEXT.arg(message));
        return nullptr;
    }
}

}  // namespace tavimor
