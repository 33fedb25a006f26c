// Windows: the domain's SRV records from the system's resolver (DnsQuery_W),
// tried in their RFC 2782 order. The DC ping is not sent in this build (it
// is tested under Wine, which has no DC locator), so no site is known here
// (the README's "Windows" says so).
#include <windows.h>
// windns.h needs windows.h first.
#include <windns.h>

#include <algorithm>
#include <cctype>
#include <random>

#include "directory/connection_abort.h"
#include "directory/dc_locator.h"
#include "directory/directory_connection_shared.h"
#include "platform/win32_text.h"

namespace tavimor::dc_locator {

using connection_detail::lower;

Outcome find(const std::string& typed, Clock::time_point deadline, Domain& out) {
    out = {};
    out.name = lower(typed);
    while (!out.name.empty() && out.name.back() == '.') out.name.pop_back();
    if (connection_abort::aborted()) return Outcome::Aborted;
    const std::wstring query = win32::wide("_ldap._tcp.dc._msdcs." + out.name);
    DNS_RECORDW* list = nullptr;
    const DNS_STATUS status = DnsQuery_W(query.c_str(), DNS_TYPE_SRV, DNS_QUERY_STANDARD, nullptr, &list, nullptr);
    if (Clock::now() >= deadline) {
        if (list) DnsRecordListFree(list, DnsFreeRecordList);
        return Outcome::Late;
    }
    std::vector<dc_ping::SrvRecord> records;
    if (status == 0) {
        for (const DNS_RECORDW* r = list; r; r = r->pNext) {
            if (r->wType != DNS_TYPE_SRV || !r->Data.SRV.pNameTarget) continue;
            dc_ping::SrvRecord record;
            record.target = lower(win32::utf8(r->Data.SRV.pNameTarget));
            record.port = r->Data.SRV.wPort;
            record.priority = r->Data.SRV.wPriority;
            record.weight = r->Data.SRV.wWeight;
            if (!record.target.empty() && record.target != ".") records.push_back(std::move(record));
        }
    }
    if (list) DnsRecordListFree(list, DnsFreeRecordList);
    if (records.empty()) return Outcome::NotADomain;
    static thread_local std::mt19937 random{std::random_device{}()};
    for (auto& r : dc_ping::order_srv(std::move(records), random))
        out.controllers.push_back({r.target, r.port, std::nullopt});
    return Outcome::Found;
}

std::vector<std::optional<dc_ping::PingReply>> ping_all(const std::string&, const std::vector<std::string>& hosts,
                                                        Clock::time_point) {
    return std::vector<std::optional<dc_ping::PingReply>>(hosts.size());
}

}  // namespace tavimor::dc_locator
