#pragma once
// Domain controllers' ping answers built byte by byte, as a domain
// controller sends them (a NETLOGON_SAM_LOGON_RESPONSE_EX inside an LDAP
// search result entry), for the parser's tests and the hostile responder.
#include <cstdint>
#include <initializer_list>
#include <string>

namespace tavimor::test {

inline std::string ber(unsigned char tag, const std::string& content) {
    std::string out(1, static_cast<char>(tag));
    const size_t n = content.size();
    if (n < 0x80) out += static_cast<char>(n);
    else {
        out += '\x82';
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xff);
    }
    return out + content;
}

inline std::string le(std::uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
}

// A name as length-prefixed labels, ending with the root (or with `tail`, a pointer).
inline std::string dns_name(std::initializer_list<std::string> labels, const std::string& tail = std::string(1, '\0')) {
    std::string out;
    for (const auto& l : labels) out += static_cast<char>(l.size()) + l;
    return out + tail;
}

inline std::string pointer(unsigned offset) {
    return std::string{static_cast<char>(0xc0 | (offset >> 8)), static_cast<char>(offset & 0xff)};
}

// dc2.ad.example.org of ad.example.org in Default-First-Site-Name, the
// domain and site names compressed as Windows does.
inline std::string netlogon_value(std::uint32_t flags = 0x13fc) {
    std::string v = le(23, 2) + le(0, 2) + le(flags, 4) + std::string(16, '\x11');
    const unsigned forest_at = static_cast<unsigned>(v.size());  // 24
    v += dns_name({"ad", "example", "org"});
    v += pointer(forest_at);                     // domain
    v += dns_name({"dc2"}, pointer(forest_at));  // host
    v += dns_name({"ADORG"});                    // NetBIOS domain
    v += dns_name({"DC2"});                      // NetBIOS host
    v += std::string(1, '\0');                   // user
    const unsigned site_at = static_cast<unsigned>(v.size());
    v += dns_name({"Default-First-Site-Name"});  // the DC's site
    v += pointer(site_at);                       // the client's site
    return v + le(5, 4) + le(0xffff, 2) + le(0xffff, 2);
}

// The datagram of the answer to message `id`: the entry, then the search's end.
inline std::string ping_datagram(int id, const std::string& value) {
    const std::string id_bytes = ber(0x02, std::string(1, static_cast<char>(id)));
    const std::string attribute = ber(0x30, ber(0x04, "netlogon") + ber(0x31, ber(0x04, value)));
    const std::string entry = ber(0x30, id_bytes + ber(0x64, ber(0x04, "") + ber(0x30, attribute)));
    const std::string done =
        ber(0x30, id_bytes + ber(0x65, ber(0x0a, std::string(1, '\0')) + ber(0x04, "") + ber(0x04, "")));
    return entry + done;
}

}  // namespace tavimor::test
