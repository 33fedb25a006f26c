/*
 * Holds the sign-in settings of an operation, opens connections from them and looks up DNs below
 * their Base DN. The usual path builds a key from the settings and lets dc_choice pick the server;
 * the other goes straight to a named host. Both work on a copy of the options, so the realm or
 * deadline set for one connection never reaches the stored settings.
 */
#include "directory/session.h"

#include "directory/dc_choice.h"
#include "directory/dn.h"
#include "directory/resolvers.h"
#include "platform/crypto.h"

namespace tavimor {

ConnectionSettings::ConnectionSettings(std::string server, std::string base_dn, std::string admin, std::string password,
                                       ConnectOptions options)
    : server(std::move(server)),
      base_dn(std::move(base_dn)),
      admin(std::move(admin)),
      password(std::move(password)),
      options(std::move(options)) {
    // In this body `password` is the parameter, which hides the member of the same name, so the
    // wipe leaves the stored password intact. Capacity rather than size is used because a
    // moved-from string may report length 0.
    crypto::wipe(password.data(), password.capacity());  // the moved-from argument
}

ConnectionSettings::~ConnectionSettings() {
    // The whole buffer: a moved-from short string keeps its bytes in place.
    crypto::wipe(password.data(), password.capacity());
}

std::unique_ptr<DirectoryConnection> DirectorySession::connect(Security security) const {
    // The realm of a name typed without its domain: the Base DN's, else the setting's.
    ConnectOptions options = settings_.options;
    if (const std::string domain = dns_domain_of(settings_.base_dn); !domain.empty()) options.realm = domain;
    return dc_choice::open(dc_key(), security, settings_.admin, settings_.password, options);
}

std::unique_ptr<DirectoryConnection> DirectorySession::connect_to(const std::string& host, Security security) const {
    // The realm is settled in rising priority: the setting's own, then the Base DN's domain, then
    // the domain dc_choice has for this key.
    ConnectOptions options = settings_.options;
    if (const std::string domain = dns_domain_of(settings_.base_dn); !domain.empty()) options.realm = domain;
    // As an opening through the domain's name would: the domain's realm.
    if (const auto domain = dc_choice::domain_of(dc_key())) options.realm = domain->name;
    options.one_of_many = true;
    // An absolute point on the steady clock, fixed anew at each call, so changes to the system
    // time neither stretch nor shorten the wait.
    options.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.connect_timeout_seconds);
    return DirectoryConnection::open(host, security, settings_.admin, settings_.password, options);
}

// The password is not part of the key: settings that differ only in it produce the same one.
dc_choice::Key DirectorySession::dc_key() const {
    return {settings_.server, settings_.base_dn, settings_.admin, settings_.options.use_kerberos};
}

NameMatch DirectorySession::user_dn(DirectoryConnection& conn, const std::string& name) const {
    return find_user_dn(conn, settings_.base_dn, name);
}

NameMatch DirectorySession::group_dn(DirectoryConnection& conn, const std::string& name) const {
    return find_group_dn(conn, settings_.base_dn, name);
}

NameMatch DirectorySession::computer_dn(DirectoryConnection& conn, const std::string& name) const {
    return find_computer_dn(conn, settings_.base_dn, name);
}

}  // namespace tavimor
