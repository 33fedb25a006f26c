#pragma once
// Which domain controller the work goes to. When the server field names a
// domain (it has SRV records _ldap._tcp.dc._msdcs.<name>), one of its
// domain controllers is found (dc_locator) and every opening goes to that
// one, so that a read right after a write sees it, until the connection
// settings change, the operator picks another, or it stops answering: then
// the next one is tried within the same connect timeout. A server field
// that names a host or an address is used as it is. One choice for the
// whole process, kept for the settings it was made with.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "directory/dc_locator.h"
#include "directory/directory_connection.h"

namespace tavimor::dc_choice {

// What the settings' openings use.
struct InUse {
    std::string domain;  // the DNS domain typed
    std::string host;    // the domain controller in use
    std::string site;    // its site, when its ping answer told it
    // When the last opening moved to it because the one in use did not answer: that one's name.
    std::string failed_over_from;
};

// The settings that one choice holds for (server, Base DN, admin, sign-in kind).
struct Key {
    std::string server;
    std::string base_dn;
    std::string admin;
    bool use_kerberos = false;
    bool operator==(const Key&) const = default;
};

// Opens a connection for these settings: to the domain controller in use
// when `server` is a domain (finding one first, failing over to the next
// when it cannot be reached), else to `server` itself. With a domain, the
// realm is the domain's. When every domain controller failed to answer,
// raises an UnreachableError that names each one tried and why.
std::unique_ptr<DirectoryConnection> open(const Key& key, Security security, const std::string& user,
                                          const std::string& password, ConnectOptions options);

// The domain controller in use for these settings; nothing before the first
// opening with them or when the server field names a host.
std::optional<InUse> in_use(const Key& key);

// The domain's controllers as found for these settings (nothing when
// `key.server` is a host or nothing was found yet).
std::optional<dc_locator::Domain> domain_of(const Key& key);

// The operator's pick: the work goes to `host` (of `site`, when known) from now on (for these settings).
void pick(const Key& key, const std::string& domain, const std::string& host, const std::string& site = {});

// Whether `server` could name a domain (no port, no address).
bool may_be_domain(const std::string& server);

// Forgets every choice (tests).
void forget();

}  // namespace tavimor::dc_choice
