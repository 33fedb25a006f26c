#include "directory/dc_choice.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "directory/connection_abort.h"
#include "directory/directory_connection_shared.h"

namespace tavimor::dc_choice {

namespace {

using connection_detail::lower;
using connection_detail::upper;

using Clock = std::chrono::steady_clock;

// The one choice of the process, for the settings in `key`.
struct State {
    std::mutex mutex;
    // Held while the domain is looked up, so that openings that begin at the
    // same time wait for that one lookup instead of making their own.
    std::mutex lookup;
    Key key;
    bool looked_up = false;
    std::optional<dc_locator::Domain> domain;  // nothing: the server field names a host
    std::optional<InUse> in_use;
};

State& state() {
    static State s;
    return s;
}

// Starts over when the settings are not those of the choice held.
void adopt(State& s, const Key& key) {
    if (s.key == key) return;
    s.key = key;
    s.looked_up = false;
    s.domain.reset();
    s.in_use.reset();
}

std::string site_of(const dc_locator::Domain& domain, const std::string& host) {
    for (const auto& dc : domain.controllers)
        if (dc.host == host && dc.reply) return dc.reply->dc_site;
    return {};
}

// The domain of these settings, looked up once (under the deadline).
std::optional<dc_locator::Domain> domain_for(const Key& key, Clock::time_point deadline) {
    State& s = state();
    std::lock_guard lookup(s.lookup);
    {
        std::lock_guard lock(s.mutex);
        adopt(s, key);
        if (s.looked_up) return s.domain;
    }
    dc_locator::Domain found;
    const auto outcome = dc_locator::find(key.server, deadline, found);
    std::lock_guard lock(s.mutex);
    if (!(s.key == key)) return std::nullopt;
    switch (outcome) {
    case dc_locator::Outcome::Found:
        s.looked_up = true;
        s.domain = std::move(found);
        return s.domain;
    case dc_locator::Outcome::NotADomain: s.looked_up = true; return std::nullopt;
    // Late or quitting: this opening takes the name as a host, the next one asks again.
    default: return std::nullopt;
    }
}

}  // namespace

bool may_be_domain(const std::string& server) {
    if (server.empty() || server.find_first_of(":[]/ \t") != std::string::npos) return false;
    // An IPv4 address is digits and dots only.
    if (server.find_first_not_of("0123456789.") == std::string::npos) return false;
    return server.find('.') != std::string::npos;
}

std::unique_ptr<DirectoryConnection> open(const Key& key, Security security, const std::string& user,
                                          const std::string& password, ConnectOptions options) {
    const auto deadline = Clock::now() + std::chrono::seconds(options.connect_timeout_seconds);
    const auto domain = may_be_domain(key.server) ? domain_for(key, deadline) : std::nullopt;
    if (!domain) {
        if (!may_be_domain(key.server)) {
            std::lock_guard lock(state().mutex);
            adopt(state(), key);
        }
        options.deadline = deadline;
        return DirectoryConnection::open(key.server, security, user, password, options);
    }

    // The one in use first, then the others in the order they were found.
    std::vector<std::string> hosts;
    std::string current;
    {
        std::lock_guard lock(state().mutex);
        if (state().key == key && state().in_use) current = state().in_use->host;
    }
    if (!current.empty()) hosts.push_back(current);
    for (const auto& dc : domain->controllers)
        if (dc.host != current) hosts.push_back(dc.host);

    // A domain controller found by its DNS name gives Kerberos with the
    // domain's realm, the domain controller's own KDC.
    options.realm = upper(domain->name);
    std::string tried;
    for (size_t i = 0; i < hosts.size(); ++i) {
        const auto now = Clock::now();
        if (now >= deadline || connection_abort::aborted()) break;
        // Each attempt gets its share of what is left, the last one all of it.
        const size_t left_to_try = hosts.size() - i;
        options.deadline = left_to_try == 1 ? deadline : now + (deadline - now) / 2;
        options.one_of_many = true;
        try {
            auto conn = DirectoryConnection::open(hosts[i], security, user, password, options);
            std::lock_guard lock(state().mutex);
            if (state().key == key) {
                InUse in_use{domain->name, hosts[i], site_of(*domain, hosts[i]), {}};
                // The site the operator's pick came with, for one that did not answer the first ping.
                if (in_use.site.empty() && state().in_use && state().in_use->host == hosts[i])
                    in_use.site = state().in_use->site;
                if (i > 0 && !current.empty()) in_use.failed_over_from = current;
                state().in_use = std::move(in_use);
            }
            return conn;
        } catch (const UnreachableError& e) {
            tried += "\n\u2022 " + hosts[i] + ": " + e.what();
        }
    }
    if (connection_abort::aborted())
        throw DirectoryError("The connection to the domain " + domain->name + " was closed while connecting.");
    if (tried.empty()) tried = "\n\u2022 none could be tried in the time left.";
    throw UnreachableError("No domain controller of " + domain->name + " answered within " +
                           std::to_string(options.connect_timeout_seconds) + " seconds. Tried:" + tried);
}

std::optional<InUse> in_use(const Key& key) {
    std::lock_guard lock(state().mutex);
    if (!(state().key == key)) return std::nullopt;
    return state().in_use;
}

std::optional<dc_locator::Domain> domain_of(const Key& key) {
    std::lock_guard lock(state().mutex);
    if (!(state().key == key)) return std::nullopt;
    return state().domain;
}

void pick(const Key& key, const std::string& domain, const std::string& host, const std::string& site) {
    std::lock_guard lock(state().mutex);
    State& s = state();
    adopt(s, key);
    if (!s.domain) {
        s.domain = dc_locator::Domain{lower(domain), {}, {}};
        s.looked_up = true;
    }
    const std::string name = lower(host);
    auto& list = s.domain->controllers;
    const auto found = std::find_if(list.begin(), list.end(), [&](const auto& dc) { return dc.host == name; });
    if (found == list.end()) list.insert(list.begin(), dc_locator::DomainController{name, 389, std::nullopt});
    s.in_use = InUse{s.domain->name, name, site.empty() ? site_of(*s.domain, name) : site, {}};
}

void forget() {
    std::lock_guard lock(state().mutex);
    adopt(state(), Key{"\n", {}, {}, false});
}

}  // namespace tavimor::dc_choice
