// A domain controller's ping answer, as any sender on the network may shape
// it: any bytes give an answer or none, never a crash, and the names of an
// answer are short and free of control characters.
#include <cstdint>
#include <string>

#include "directory/dc_ping.h"
#include "fuzz_support.h"

using namespace tavimor;

namespace {

void check_names(const dc_ping::PingReply& r) {
    for (const std::string* name :
         {&r.forest, &r.domain, &r.host_name, &r.netbios_domain, &r.netbios_host, &r.dc_site, &r.client_site}) {
        fuzz::check(name->size() <= 255, "a name is at most 255 bytes");
        for (char c : *name)
            fuzz::check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, "no control character in a name");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (const auto reply = dc_ping::parse_datagram(bytes, 1)) check_names(*reply);
    if (const auto reply = dc_ping::parse_netlogon(bytes)) check_names(*reply);
    return 0;
}
