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

namespace tavimor {

struct DcRow {
    std::string host;  // DNS name, lower-case
    std::string site;
    bool pdc = false;
    bool global_catalog = false;
    // Whether it answered the ping; nothing where no ping could be asked (Windows).
    std::optional<bool> answers;
};

// Reads the list over `conn` (sorted by site, then name) and adds `srv_hosts`
// not in it. A refused read leaves the SRV hosts alone; `error` then says why.
std::vector<DcRow> read_domain_controllers(DirectoryConnection& conn, const std::vector<std::string>& srv_hosts,
                                           std::string& error);
// Pings every row's host at once until the deadline (about a second).
void ping_rows(std::vector<DcRow>& rows, const std::string& domain, dc_locator::Clock::time_point deadline);

}  // namespace tavimor
