#pragma once
// One operation's view of the directory: the connection settings as the
// operator typed them, the connections opened from them, and the DNs of the
// users, groups and computers the operator names.
#include <memory>
#include <optional>
#include <string>

#include "directory/dc_choice.h"
#include "directory/directory_connection.h"
#include "directory/resolvers.h"

namespace tavimor {

struct ConnectionSettings {
    std::string server;    // trimmed
    std::string base_dn;   // trimmed
    std::string admin;     // trimmed
    std::string password;  // exactly as typed
    ConnectOptions options;
    // Every field that the sign-in needs holds something (with a Kerberos
    // ticket, no admin name or password).
    bool complete() const {
        if (server.empty() || base_dn.empty()) return false;
        return options.use_kerberos || (!admin.empty() && !password.empty());
    }

    ConnectionSettings() = default;
    ConnectionSettings(std::string server, std::string base_dn, std::string admin, std::string password,
                       ConnectOptions options = {});
    ConnectionSettings(const ConnectionSettings&) = default;
    ConnectionSettings(ConnectionSettings&&) = default;
    ConnectionSettings& operator=(const ConnectionSettings&) = default;
    ConnectionSettings& operator=(ConnectionSettings&&) = default;
    // The typed password's bytes do not outlive the settings that carry them.
    ~ConnectionSettings();
};

class DirectorySession {
public:
    explicit DirectorySession(ConnectionSettings settings) : settings_(std::move(settings)) {}

    const ConnectionSettings& settings() const { return settings_; }
    const std::string& base_dn() const { return settings_.base_dn; }

    // A bound connection: to the server typed, or when it names a domain, to
    // the domain controller in use for these settings (dc_choice). Throws
    // DirectoryError with the client's text when opening or binding fails.
    std::unique_ptr<DirectoryConnection> connect(Security security) const;
    // A bound connection to one named domain controller of the domain, for
    // work that must see or change what that one holds (an account's lockout
    // on each of them). With the same sign-in and protection as connect();
    // one that cannot be reached within the connect timeout raises
    // UnreachableError. Everything else goes through connect().
    std::unique_ptr<DirectoryConnection> connect_to(const std::string& host, Security security) const;
    // What ties these settings to their domain controller in use.
    dc_choice::Key dc_key() const;

    // Every object the name stands for, or the server's refusal of the
    // search; a broken connection raises DirectoryError.
    NameMatch user_dn(DirectoryConnection& conn, const std::string& name) const;
    NameMatch group_dn(DirectoryConnection& conn, const std::string& name) const;
    // Below the domain's defaultNamingContext (the Base DN when the server did not tell it).
    NameMatch computer_dn(DirectoryConnection& conn, const std::string& name) const;

private:
    ConnectionSettings settings_;
};

}  // namespace tavimor
