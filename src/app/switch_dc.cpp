/*
 * Runs the whole exchange behind a change of domain controller: find the domain from the session's
 * settings, connect, list and ping the controllers in the background, let the operator pick, then
 * apply the pick. Each step depends on the one before, and a failure or a cancelled picker returns
 * before anything is changed.
 */
#include "app/switch_dc.h"

#include <algorithm>

#include "app/connection_panel.h"
#include "directory/dc_list.h"
#include "directory/dn.h"
#include "run/background.h"
#include "run/connector.h"
#include "widgets/dc_picker.h"
#include "widgets/dialogs.h"

namespace tavimor {

namespace {

// How long the domain controllers of the list have to answer their ping.
constexpr auto PING_WAIT = std::chrono::seconds(1);

// Carries the rows and the listing's error text out of the background work together.
struct FoundControllers {
    std::vector<DcRow> rows;
    std::string error;
};

}  // namespace

void switch_domain_controller(QWidget* window, Dialogs& dialogs, Connector& connector, ConnectionPanel& panel) {
    const DirectorySession session = connector.session();
    const std::string domain = domain_of_settings(session.settings());
    if (domain.empty()) {
        dialogs.show_warning(window, "Switch DC",
                             "Type the domain's DNS name in \"DC IP / Hostname:\", or a Base DN of DC= parts, to "
                             "list its domain controllers.");
        return;
    }
    auto conn = connector.open(session, Security::Plain);
    if (!conn) return;
    const auto key = session.dc_key();
    FoundControllers found;
    try {
        // The work uses the connection, session and domain by reference; they outlive it because
        // its result is awaited here. Its exceptions arrive in the catch below.
        found = in_background([&] {
            FoundControllers out;
            out.rows = list_domain_controllers(*conn, session, domain, out.error);
            // One deadline for the whole list, not a wait for each row.
            ping_rows(out.rows, domain, dc_locator::Clock::now() + PING_WAIT);
            return out;
        });
    } catch (const std::exception& e) {
        dialogs.show_error(window, "Error", QString::fromStdString(e.what()));
        return;
    }
    if (found.rows.empty()) {
        QString text = QString("No domain controllers of %1 were found.").arg(QString::fromStdString(domain));
        if (!found.error.empty()) text += "\n\n" + QString::fromStdString(found.error);
        dialogs.show_error(window, "Switch DC", text);
        return;
    }
    const auto in_use = dc_choice::in_use(key);
    // Without a recorded choice, the host of the connection just opened counts as the one in use.
    const auto chosen = pick_domain_controller(window, domain, found.rows, in_use ? in_use->host : conn->host());
    if (!chosen) return;
    if (dc_choice::domain_of(key)) {
        // The server field names the domain: the work goes to the pick from now on.
        const auto row =
            std::find_if(found.rows.begin(), found.rows.end(), [&](const DcRow& r) { return r.host == *chosen; });
        // The site stays empty when no row carries the picked name.
        dc_choice::pick(key, domain, *chosen, row != found.rows.end() ? row->site : std::string());
        panel.show_domain_controller(dc_choice::in_use(key));
    } else {
        panel.set_server(*chosen);
    }
}

}  // namespace tavimor
