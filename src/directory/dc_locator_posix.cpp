/*
 * Looks up a domain's SRV records, pings the hosts they name over UDP and ranks those hosts for
 * connecting. find() orders the records, sends through a PingRound, gathers the answers and builds
 * the controller list from them; ping_all() runs a round over hosts already known. A host's index
 * ties this together: it is the host's place in the answers and, plus one, the message id of its
 * request. Callers therefore keep their host list in step with their send_to() calls, and send
 * before they gather.
 */
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <set>

#include "directory/bounded_socket.h"
#include "directory/connection_abort.h"
#include "directory/dc_locator.h"
#include "directory/directory_connection_shared.h"

namespace tavimor::dc_locator {

namespace {

using connection_detail::lower;

using dc_ping::PingReply;
using dc_ping::SrvRecord;

// The SRV records of `name` from the system's resolver (empty when it has
// none); nothing when the deadline or the quit came first.
std::optional<std::vector<SrvRecord>> srv_records(const std::string& name, Clock::time_point deadline,
                                                  bounded::Resolution& late) {
    // The work holds its own copy of the name and refers to no local of this function, so it stays
    // valid even if it is still running after the call has returned.
    return bounded::run_abandonable<std::vector<SrvRecord>>(
        [name] {
            std::vector<SrvRecord> records;
            struct __res_state state {};
            if (res_ninit(&state) != 0) return records;
            // A DNS message is at most 65535 bytes long, so no answer outgrows this buffer.
            std::vector<unsigned char> answer(65536);
            const int length =
                res_nquery(&state, name.c_str(), ns_c_in, ns_t_srv, answer.data(), static_cast<int>(answer.size()));
            res_nclose(&state);
            ns_msg message;
            // A failed query or an unreadable answer gives the same empty list as a name without
            // SRV records.
            if (length <= 0 || ns_initparse(answer.data(), length, &message) != 0) return records;
            for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
                ns_rr rr;
                // An SRV record's data is priority, weight and port (two bytes each), then the
                // target of at least one byte: hence 7. Other record types, such as a CNAME on the
                // way, are skipped.
                if (ns_parserr(&message, ns_s_an, i, &rr) != 0 || ns_rr_type(rr) != ns_t_srv || ns_rr_rdlen(rr) < 7)
                    continue;
                const unsigned char* data = ns_rr_rdata(rr);
                char target[NS_MAXDNAME];
                // The target starts after those six bytes. Expanding it takes the whole message,
                // since a compressed name may point back to an earlier part.
                if (dn_expand(ns_msg_base(message), ns_msg_end(message), data + 6, target, sizeof target) < 0) continue;
                SrvRecord r;
                r.priority = ns_get16(data);
                r.weight = ns_get16(data + 2);
                r.port = ns_get16(data + 4);
                r.target = lower(target);
                // "." means the service is not offered here.
                if (r.target.empty() || r.target == ".") continue;
                records.push_back(std::move(r));
            }
            return records;
        },
        deadline, late);
}

// One ping round: the request sent to every host at once, the answers
// gathered until `until` or until `enough` says the round can end.
class PingRound {
public:
    explicit PingRound(std::string domain) : domain_(std::move(domain)) {}
    ~PingRound() {
        // Each socket leaves the abort list before it is closed: the system may give a closed
        // number to another socket at once, which an abort would then hit.
        for (int fd : sockets_) {
            connection_abort::remove_socket(fd);
            close(fd);
        }
    }
    PingRound(const PingRound&) = delete;
    PingRound& operator=(const PingRound&) = delete;

    // Sends the ping to `host` (looked up under the deadline); its index in the answers.
    size_t send_to(const std::string& host, Clock::time_point deadline) {
        // The slot is taken before the lookup, so a host that cannot be resolved still has an
        // index, with no reply, and later hosts keep theirs.
        const size_t index = replies_.size();
        replies_.emplace_back();
        bounded::Addresses addresses;
        if (bounded::resolve({host, 389}, deadline, addresses) != bounded::Resolution::Found) return index;
        // Message ids start at 1, because LDAP keeps 0 for the server's unsolicited messages.
        const std::string request = dc_ping::request(static_cast<int>(index) + 1, domain_);
        for (const auto& address : addresses) {
            const int fd = socket(address.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) continue;
            connection_abort::add_socket(fd);
            // Both vectors grow together: owner_[i] is the host that sockets_[i] asks. A host with
            // several addresses owns several sockets, and gather() relies on this pairing.
            sockets_.push_back(fd);
            owner_.push_back(index);
            const socklen_t size = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
            // Connected: only datagrams from that address come back on it.
            if (connect(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0)
                (void)send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        }
        return index;
    }

    // Waits for answers until `until`, the quit, or `enough()` after an answer.
    template <class Enough>
    void gather(Clock::time_point until, Enough enough) {
        for (;;) {
            if (connection_abort::aborted()) return;
            // The time left is worked out anew on each pass, so an interrupted poll or an unusable
            // datagram does not lengthen the wait.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return;
            std::vector<pollfd> polls;
            for (int fd : sockets_) polls.push_back({fd, POLLIN, 0});
            if (polls.empty()) return;
            const int ready = poll(polls.data(), polls.size(), static_cast<int>(left));
            if (ready < 0 && errno != EINTR) return;
            bool answered = false;
            for (size_t i = 0; i < polls.size() && ready > 0; ++i) {
                // An error (a closed port's ICMP answer) is read too, which clears it: else poll would
                // report it again at once and the wait would spin.
                if (polls[i].revents == 0) continue;
                char datagram[4096];
                const ssize_t n = recv(polls[i].fd, datagram, sizeof datagram, 0);
                if (n <= 0) continue;
                const size_t index = owner_[i];
                auto reply = dc_ping::parse_datagram({datagram, static_cast<size_t>(n)}, static_cast<int>(index) + 1);
                // An answer for another domain is no answer.
                if (!reply || replies_[index] || lower(reply->domain) != domain_) continue;
                // The first good answer of a host stands. A second one, from another of its
                // addresses, was skipped above, so order_ holds an index at most once.
                replies_[index] = std::move(reply);
                order_.push_back(index);
                answered = true;
            }
            // Asked only after all sockets that were ready have been read, so one call may see
            // several new answers.
            if (answered && enough()) return;
        }
    }

    const std::vector<std::optional<PingReply>>& replies() const { return replies_; }
    // Indices of the hosts that answered, in the order their answers came.
    const std::vector<size_t>& answer_order() const { return order_; }

private:
    std::string domain_;
    std::vector<int> sockets_;
    std::vector<size_t> owner_;
    std::vector<std::optional<PingReply>> replies_;
    std::vector<size_t> order_;
};

constexpr auto PING_BUDGET = std::chrono::milliseconds(1000);
// A big domain has hundreds of domain controllers: the first ones of the SRV order are asked.
constexpr size_t MAX_PINGED = 32;

// Either the controller calls itself closest to the client, or its site has the given name,
// compared without case. An empty site name matches nothing, which leaves the flag to decide.
bool in_site(const PingReply& r, const std::string& site) {
    return (r.flags & dc_ping::FLAG_CLOSEST) || (!site.empty() && lower(r.dc_site) == lower(site));
}

}  // namespace

Outcome find(const std::string& typed, Clock::time_point deadline, Domain& out) {
    out = {};
    out.name = lower(typed);
    while (!out.name.empty() && out.name.back() == '.') out.name.pop_back();
    bounded::Resolution late;
    auto records = srv_records("_ldap._tcp.dc._msdcs." + out.name, deadline, late);
    // No value means the lookup was cut short, and `late` tells by what. An empty list, handled
    // next, means it ended without a usable record.
    if (!records) return late == bounded::Resolution::Aborted ? Outcome::Aborted : Outcome::Late;
    if (records->empty()) return Outcome::NotADomain;
    // One generator per thread, seeded at its first use, so concurrent calls need no lock.
    static thread_local std::mt19937 random{std::random_device{}()};
    std::vector<SrvRecord> ordered = dc_ping::order_srv(std::move(*records), random);
    if (ordered.size() > MAX_PINGED) ordered.resize(MAX_PINGED);

    const auto until = std::min(deadline, Clock::now() + PING_BUDGET);
    PingRound round(out.name);
    // hosts[i] and the round's reply i belong to the same host: both lists grow by one for each
    // record, also where the send failed.
    std::vector<SrvRecord> hosts;
    for (const auto& r : ordered) {
        round.send_to(r.target, until);
        hosts.push_back(r);
    }
    // The first writable answer, unless it is of another site than the
    // client's: then the client's own site is asked too.
    std::optional<size_t> chosen;
    // The scan starts over at each call, while `chosen` keeps its value between calls. If A
    // answers first from another site and then B from the client's, `chosen` goes from A to B and
    // the wait ends.
    round.gather(until, [&] {
        for (size_t i : round.answer_order()) {
            const auto& r = *round.replies()[i];
            if (!r.usable()) continue;
            if (!chosen) chosen = i;
            if (in_site(r, r.client_site)) {
                chosen = i;
                return true;
            }
        }
        return false;
    });
    if (chosen && !in_site(*round.replies()[*chosen], round.replies()[*chosen]->client_site)) {
        out.client_site = round.replies()[*chosen]->client_site;
        bounded::Resolution site_late;
        const auto site_records =
            out.client_site.empty()
                ? std::optional<std::vector<SrvRecord>>{}
                : srv_records("_ldap._tcp." + out.client_site + "._sites.dc._msdcs." + out.name, until, site_late);
        std::set<std::string> asked;
        for (const auto& h : hosts) asked.insert(h.target);
        for (const auto& r : site_records ? dc_ping::order_srv(*site_records, random) : std::vector<SrvRecord>{}) {
            if (asked.count(r.target) || hosts.size() >= 2 * MAX_PINGED) continue;
            asked.insert(r.target);
            round.send_to(r.target, until);
            hosts.push_back(r);
        }
        round.gather(until, [&] {
            for (size_t i : round.answer_order())
                if (round.replies()[i]->usable() && in_site(*round.replies()[i], out.client_site)) {
                    chosen = i;
                    return true;
                }
            return false;
        });
    }
    // gather() returns without a reason, so the quit has to be told apart from a passed deadline
    // here.
    if (connection_abort::aborted()) return Outcome::Aborted;

    // Say hosts 0 to 3 were asked, answers came from 2 (read-only), 3 and 1, and 3 was chosen. The
    // order becomes 3, 1, 0: host 2 answered but is not usable, so neither loop takes it.
    std::vector<size_t> order;
    if (chosen) order.push_back(*chosen);
    for (size_t i : round.answer_order())
        if (i != chosen && round.replies()[i]->usable()) order.push_back(i);
    for (size_t i = 0; i < hosts.size(); ++i)
        if (!round.replies()[i]) order.push_back(i);
    // The port is the one from the SRV record, though the ping itself went to 389.
    for (size_t i : order) out.controllers.push_back({hosts[i].target, hosts[i].port, round.replies()[i]});
    // The site stays empty when no writable controller answered, since only the chosen one's word
    // is taken.
    if (chosen && out.client_site.empty()) out.client_site = round.replies()[*chosen]->client_site;
    return Outcome::Found;
}

std::vector<std::optional<PingReply>> ping_all(const std::string& domain, const std::vector<std::string>& hosts,
                                               Clock::time_point deadline) {
    // Lower-cased because gather() compares it with the lower-cased domain of each answer.
    PingRound round(lower(domain));
    for (const auto& h : hosts) round.send_to(h, deadline);
    // Counting is enough, as a host appears once in the answer order. A host that stays silent
    // makes the round last until the deadline; with no socket open at all it ends at once.
    round.gather(deadline, [&] { return round.answer_order().size() == hosts.size(); });
    return round.replies();
}

}  // namespace tavimor::dc_locator
