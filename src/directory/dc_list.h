#pragma once
// The list of a domain's controllers that "Switch DC..." shows: the
// nTDSDSA objects under CN=Sites of the configuration partition, each with
// its server's DNS name and its site, which holds the PDC emulator role
// (fSMORoleOwner of the domain head) and which is a global catalog, with
// the hosts of the domain's SRV records that the directory did not name.
#include <optional>
#include <string>
#include <vector>

#include "directory/dc_locator.h"
#include "directory/directory_connection.h"
#include "directory/session.h"

namespace tavimor {

struct DcRow {
    std::string host;  // DNS name, lower-case
    std::string site;
    bool pdc = false;
    bool global_catalog = false;
    // Whether it answered the ping; nothing where no ping could be asked (Windows).
    std::optional<bool> answers;
    // How this program reaches it: for the domain controller the list was
    // read from, the server as the connection was given it (a typed address
    // may be all that reaches it); empty for the others: their DNS name.
    std::string address;
    // Its nTDSDSA's invocationId (16 bytes), which names it in replication metadata.
    Bytes invocation_id;
};

// Reads the list over `conn` (sorted by site, then name) and adds `srv_hosts`
// not in it. A refused read leaves the SRV hosts alone; `error` then says why.
std::vector<DcRow> read_domain_controllers(DirectoryConnection& conn, const std::vector<std::string>& srv_hosts,
                                           std::string& error);
// The list for these settings, read over `conn`: the hosts of `domain`'s SRV
// records as found for the settings' openings, else looked up now (bounded
// by the connect timeout), and the directory's own list.
std::vector<DcRow> list_domain_controllers(DirectoryConnection& conn, const DirectorySession& session,
                                           const std::string& domain, std::string& error);
// The domain controller `conn` is connected to, by its DNS name when it told it.
DcRow dc_at_hand(const DirectoryConnection& conn);
// The DNS domain whose controllers these settings reach: the server field
// when it may name one, else the Base DN's; empty when neither does.
std::string domain_of_settings(const ConnectionSettings& settings);
// Pings every row's host at once until the deadline (about a second).
void ping_rows(std::vector<DcRow>& rows, const std::string& domain, dc_locator::Clock::time_point deadline);

}  // namespace tavimor
