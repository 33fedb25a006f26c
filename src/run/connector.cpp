#include "run/connector.h"

#include <algorithm>

#include "run/background.h"
#include "widgets/dialogs.h"

namespace tavimor {

namespace {

const QString SECURE_FAILURE_TEXT =
    "This action requires an encrypted LDAPS connection (port %2) to the domain controller.\n\n%1\n\n"
    "Confirm the DC has a valid certificate for LDAPS and that port %2 is reachable. As a fallback, "
    "LDAP signing/sealing (Simple Bind + TLS via StartTLS) may also work if LDAPS itself isn't available "
    "\u2014 ask your AD admin which your environment supports.";

// With Kerberos the protected connection is the signed and sealed one on port 389.
const QString SEALED_FAILURE_TEXT =
    "This action requires a protected connection to the domain controller: with Kerberos, the signed and "
    "sealed connection on port %2.\n\n%1";

// The port a connection to `server` uses: the one typed with the name
// ("dc1:3269", "[::1]:636"), else the protocol's own.
QString port_in_use(const std::string& server, int default_port) {
    size_t colon = std::string::npos;
    if (!server.empty() && server.front() == '[') {
        const size_t close = server.find("]:");
        if (close != std::string::npos) colon = close + 1;
    } else if (std::count(server.begin(), server.end(), ':') == 1) {
        colon = server.find(':');
    }
    if (colon == std::string::npos || colon + 1 >= server.size()) return QString::number(default_port);
    return QString::fromStdString(server.substr(colon + 1));
}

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
        if (conn && on_opened_) on_opened_(session, *conn);
        return conn;
    } catch (const SignInError& e) {
        // The name, password or ticket was refused: a sign-in failure, whatever protection was asked for.
        dialogs_.show_error(window_, "Connection Failed", QString::fromStdString(e.what()));
        return nullptr;
    } catch (const std::exception& e) {
        const QString message = QString::fromStdString(e.what());
        const auto& settings = session.settings();
        if (security == Security::Plain) dialogs_.show_error(window_, "Connection Failed", message);
        else if (settings.options.use_kerberos)
            dialogs_.show_error(window_, "Secure Connection Failed",
                                SEALED_FAILURE_TEXT.arg(message, port_in_use(settings.server, 389)));
        else
            dialogs_.show_error(window_, "Secure Connection Failed",
                                SECURE_FAILURE_TEXT.arg(message, port_in_use(settings.server, 636)));
        return nullptr;
    }
}

}  // namespace tavimor
