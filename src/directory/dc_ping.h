#pragma once
// The parts of finding a domain controller that do not touch the network:
// ordering a domain's SRV records, the connectionless LDAP "ping" that a
// domain controller answers on UDP port 389 (a base search for the
// attribute Netlogon), and the reading of its answer. The answer comes from
// whoever sent a datagram to our port, so it is read as untrusted bytes:
// every length and name pointer is checked, and anything out of shape gives
// no reply at all.
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tavimor::dc_ping {

// One SRV record (RFC 2782) of _ldap._tcp.dc._msdcs.<domain>.
struct SrvRecord {
    std::string target;  // a host name, without the trailing dot
    int port = 389;
    int priority = 0;
    int weight = 0;
};

// The order to try the records in: lowest priority first and, within one
// priority, a weighted random order (a record of weight 0 is rarely first).
std::vector<SrvRecord> order_srv(std::vector<SrvRecord> records, std::mt19937& random);

// Flags of a domain controller's ping answer that the program looks at.
constexpr std::uint32_t FLAG_PDC = 0x1;
constexpr std::uint32_t FLAG_GC = 0x4;
constexpr std::uint32_t FLAG_DS = 0x10;
constexpr std::uint32_t FLAG_CLOSEST = 0x80;
constexpr std::uint32_t FLAG_WRITABLE = 0x100;

// What a domain controller says of itself and of the client in its answer
// (NETLOGON_SAM_LOGON_RESPONSE_EX).
struct PingReply {
    std::uint32_t flags = 0;
    std::string forest;
    std::string domain;     // DNS name of the domain
    std::string host_name;  // DNS name of the domain controller
    std::string netbios_domain;
    std::string netbios_host;
    std::string dc_site;
    std::string client_site;

    // A domain controller that holds the directory and takes writes.
    bool usable() const { return (flags & FLAG_DS) && (flags & FLAG_WRITABLE); }
};

// The datagram asking for the ping answer of `domain`, as message `id`.
std::string request(int id, const std::string& domain);
// The answer to message `id` in a received datagram: an LDAP search result
// entry whose Netlogon value is a well-formed answer; nothing otherwise.
std::optional<PingReply> parse_datagram(std::string_view datagram, int id);
// The Netlogon value alone (opcode 23).
std::optional<PingReply> parse_netlogon(std::string_view value);

}  // namespace tavimor::dc_ping
