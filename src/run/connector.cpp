#include "run/connector.h"

#include "run/background.h"
#include "widgets/dialogs.h"

namespace tavimor {

namespace {

const QString SECURE_FAILURE_TEXT =
    "This action requires an encrypted LDAPS connection (port 636) to the domain controller.\n\n%1\n\n"
    "Confirm the DC has a valid certificate for LDAPS and that port 636 is reachable. As a fallback, "
    "LDAP signing/sealing (Simple Bind + TLS via StartTLS) may also work if LDAPS itself isn't available "
    "\u2014 ask your AD admin which your environment supports.";

// With Kerberos the protected connection is the signed and sealed one on port 389.
const QString SEALED_FAILURE_TEXT =
    "This action requires a protected connection to the domain controller: with Kerberos, the signed and "
    "sealed connection on port 389.\n\n%1";

}  // namespace

std::unique_ptr<DirectoryConnection> Connector::open(const DirectorySession& session, Security security) const {
    if (!session.settings().complete()) {
        // With a Kerberos ticket the admin name and password are not asked for.
        dialogs_.show_error(window_, "Error",
                            session.settings().options.use_kerberos
                                ? "Please fill in the DC IP / Hostname and the Base DN."
                                : "Please fill in all connection settings, including the admin password.");
        return nullptr;
    }
    try {
        auto conn = in_background([&] { return session.connect(security); });
        if (conn && on_opened_) on_opened_(conn->protection());
        return conn;
    } catch (const KerberosSignInError& e) {
        const QString message = QString::fromStdString(e.what());
        if (security == Security::Plain) dialogs_.show_error(window_, "Connection Failed", message);
        else dialogs_.show_error(window_, "Secure Connection Failed", SEALED_FAILURE_TEXT.arg(message));
        return nullptr;
    } catch (const std::exception& e) {
        const QString message = QString::fromStdString(e.what());
        if (security == Security::Plain) dialogs_.show_error(window_, "Connection Failed", message);
        else dialogs_.show_error(window_, "Secure Connection Failed", SECURE_FAILURE_TEXT.arg(message));
        return nullptr;
    }
}

}  // namespace tavimor
