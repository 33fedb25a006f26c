/*
 * Builds the list of domain controllers by merging two sources: the server and NTDS Settings
 * objects in the configuration partition, and the host names found through the DNS lookup.
 * list_domain_controllers gathers the DNS names, preferring those dc_choice already holds, and
 * passes them to read_domain_controllers, which adds a row for each name the directory did not
 * give. ping_rows is a separate later step that fills in reachability and missing sites on the
 * finished rows. Host names are lowercased throughout, since rows are matched by plain string
 * comparison.
 */
#include "directory/dc_list.h"

#include <algorithm>
#include <map>

#include "directory/directory_connection_shared.h"
#include "directory/dn.h"

namespace tavimor {

namespace {

using connection_detail::lower;

// nTDSDSA "options": the domain controller is a global catalog.
constexpr long long NTDSDSA_OPT_IS_GC = 0x1;

}  // namespace

// A failed directory read sets error but does not end the function: the rows from srv_hosts are
// still returned, so callers may get both. error is left untouched on success.
std::vector<DcRow> read_domain_controllers(DirectoryConnection& conn, const std::vector<std::string>& srv_hosts,
                                           std::string& error) {
    std::vector<DcRow> rows;
    std::string config;
    if (conn.search("", "(objectClass=*)", {"configurationNamingContext"}, std::nullopt, true) &&
        !conn.entries().empty())
        config = conn.entries().front().text("configurationNamingContext");
    const auto domain_head = conn.default_naming_context();
    if (config.empty() || !domain_head) {
        error = "The domain controller did not name its configuration partition.";
    } else if (!conn.search("CN=Sites," + config, "(|(objectClass=server)(objectClass=nTDSDSA))",
                            {"objectClass", "dNSHostName", "options", "invocationId"})) {
        error = "The list of domain controllers could not be read: " + conn.result_text();
    } else {
        // Copied, because the search for the PDC below replaces the connection's results.
        const auto entries = conn.entries();
        std::string pdc_dsa;
        // The role owner is the DN of an NTDS Settings object, so it is compared with those DNs
        // and not with a host name. If this read fails, no row is marked as PDC.
        if (conn.search(*domain_head, "(objectClass=*)", {"fSMORoleOwner"}, std::nullopt, true) &&
            !conn.entries().empty())
            pdc_dsa = lower(conn.entries().front().text("fSMORoleOwner"));
        std::map<std::string, std::string> host_of_server;  // server DN (lower) -> DNS name
        // A pass of its own, because the host name sits on the server object while the row is made
        // from its NTDS Settings child, and the two may arrive in either order.
        for (const auto& e : entries)
            if (!e.text("dNSHostName").empty()) host_of_server[lower(e.dn())] = lower(e.text("dNSHostName"));
        for (const auto& e : entries) {
            if (lower(e.dn()).rfind("cn=ntds settings,", 0) != 0) continue;
            // CN=NTDS Settings,CN=<server>,CN=Servers,CN=<site>,CN=Sites,...
            const std::string server = parent_dn(e.dn());
            const auto host = host_of_server.find(lower(server));
            // A server object without a dNSHostName gives no row here.
            if (host == host_of_server.end()) continue;
            DcRow row;
            row.host = host->second;
            // From CN=DC1,CN=Servers,CN=Paris,CN=Sites,... the first parent_dn gives
            // CN=Servers,... and the second CN=Paris,..., so the site is "Paris".
            row.site = first_rdn_value(parent_dn(parent_dn(server)));
            row.pdc = lower(e.dn()) == pdc_dsa;
            long long options = 0;
            try {
                // stoll throws when the attribute is absent or no number; options then stays 0 and
                // the row is no global catalog.
                options = std::stoll(e.text("options"));
            } catch (const std::exception&) {
            }
            row.global_catalog = (options & NTDSDSA_OPT_IS_GC) != 0;
            if (const Scalar* id = e.get("invocationId").first()) {
                if (const auto* bytes = std::get_if<Bytes>(id)) row.invocation_id = *bytes;
                else if (const auto* raw = std::get_if<std::string>(id))
                    row.invocation_id.assign(raw->begin(), raw->end());
            }
            rows.push_back(std::move(row));
        }
    }
    // Rows added here carry only a host name. The test also sees rows added earlier in this loop,
    // so a name repeated in srv_hosts gets one row.
    for (const auto& h : srv_hosts)
        if (std::none_of(rows.begin(), rows.end(), [&](const DcRow& r) { return r.host == lower(h); }))
            rows.push_back({lower(h), {}, false, false, std::nullopt, {}, {}});
    // The domain controller at hand, reached as the connection was.
    const DcRow here = dc_at_hand(conn);
    // Matches the server's own DNS name or the name connected to, so a connection made by IP
    // address still marks its row and keeps that address.
    for (auto& row : rows)
        if (row.host == here.host || row.host == lower(conn.host())) row.address = conn.host();
    // Rows with an empty site sort first.
    std::sort(rows.begin(), rows.end(),
              [](const DcRow& a, const DcRow& b) { return std::tie(a.site, a.host) < std::tie(b.site, b.host); });
    return rows;
}

std::vector<DcRow> list_domain_controllers(DirectoryConnection& conn, const DirectorySession& session,
                                           const std::string& domain, std::string& error) {
    std::vector<std::string> srv_hosts;
    auto known = dc_choice::domain_of(session.dc_key());
    if (!known && !domain.empty()) {
        dc_locator::Domain looked_up;
        const auto deadline =
            dc_locator::Clock::now() + std::chrono::seconds(session.settings().options.connect_timeout_seconds);
        // A lookup that fails or runs late is no error: the list then comes from the directory
        // alone.
        if (dc_locator::find(domain, deadline, looked_up) == dc_locator::Outcome::Found) known = looked_up;
    }
    if (known)
        for (const auto& dc : known->controllers) srv_hosts.push_back(dc.host);
    return read_domain_controllers(conn, srv_hosts, error);
}

DcRow dc_at_hand(const DirectoryConnection& conn) {
    // Falls back to the host connected to when the server information is missing or names no host.
    const std::string name = conn.server_info() ? lower(conn.server_info()->text("dnsHostName")) : std::string();
    return {name.empty() ? lower(conn.host()) : name, {}, false, false, std::nullopt, conn.host(), {}};
}

std::string domain_of_settings(const ConnectionSettings& settings) {
    return dc_choice::may_be_domain(settings.server) ? settings.server : dns_domain_of(settings.base_dn);
}

void ping_rows(std::vector<DcRow>& rows, const std::string& domain, dc_locator::Clock::time_point deadline) {
    std::vector<std::string> hosts;
    for (const auto& r : rows) hosts.push_back(r.host);
    // Replies are matched to rows by index, so rows must keep their order until the loop below is
    // done.
    const auto replies = dc_locator::ping_all(domain, hosts, deadline);
#ifdef _WIN32
    (void)replies;  // no ping here: reachability stays unknown
#else
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].answers = replies[i].has_value();
        // A site read from the directory wins over the ping's answer. The rows are not sorted
        // again after a site is filled in.
        if (replies[i] && rows[i].site.empty()) rows[i].site = replies[i]->dc_site;
    }
#endif
}

}  // namespace tavimor
