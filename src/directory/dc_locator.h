#pragma once
// Finding a domain's domain controllers from its DNS name, as the domain's
// own clients do: the SRV records _ldap._tcp.dc._msdcs.<domain> (the
// system's resolver), then the connectionless LDAP "ping" to the candidates
// at once (UDP port 389), which tells each one's flags and site and the
// client's own site. Linux: dc_locator_posix.cpp; Windows:
// dc_locator_win32.cpp (the SRV records only, no ping).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "directory/dc_ping.h"

namespace tavimor::dc_locator {

using Clock = std::chrono::steady_clock;

struct DomainController {
    std::string host;  // the DNS name its SRV record gives
    int port = 389;
    // From its ping answer, when it gave one before the discovery ended.
    std::optional<dc_ping::PingReply> reply;
};

struct Domain {
    std::string name;         // the DNS domain as typed, lower-case
    std::string client_site;  // as the first answer told it; empty without one
    // The order to try them in: the chosen one first (a writable domain
    // controller that answered, of the client's site where one answered),
    // then the others that answered, then those that did not answer in the
    // order of their SRV records. Read-only ones that answered are left out.
    std::vector<DomainController> controllers;
};

enum class Outcome {
    Found,       // `name` is a domain: out holds its domain controllers
    NotADomain,  // no SRV records: a host name
    Late,        // the deadline passed during the lookup
    Aborted,     // the program quits
};

// About one second of the time to the deadline goes to the pings; with no
// answer in that time, the SRV order stands.
Outcome find(const std::string& name, Clock::time_point deadline, Domain& out);

// Pings each host (a DNS name) of `domain` at once until the deadline; the
// answers in the order of `hosts` (nothing for a host that did not answer).
std::vector<std::optional<dc_ping::PingReply>> ping_all(const std::string& domain,
                                                        const std::vector<std::string>& hosts,
                                                        Clock::time_point deadline);

}  // namespace tavimor::dc_locator
