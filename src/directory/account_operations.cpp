#include "directory/account_operations.h"

#include <cstdint>
#include <optional>

#include "directory/dn.h"
#include "platform/crypto.h"

namespace tavimor {

namespace {

// userAccountControl of a new account: normal account, enabled (it is added with its password).
constexpr std::int64_t NEW_USER_ENABLED_FLAGS = 512;

Outcome failed(const QString& text) { return {false, text, "FAILED: " + text}; }

}  // namespace

Outcome write_outcome(DirectoryConnection& conn, const std::function<bool()>& write, const QString& success_message,
                      const QString& refusal_prefix, const QString& client_error_log, const QString& success_log) {
    try {
        if (write()) return {true, success_message, success_log};
        const QString result = QString::fromStdString(conn.result_text());
        return {false, refusal_prefix + result, "FAILED: " + result};
    } catch (const std::exception& e) {
        const QString text = QString::fromStdString(e.what());
        return {false, text, client_error_log + text};
    }
}

Outcome change_group_membership(DirectoryConnection& conn, const std::string& user_dn, const std::string& group_dn,
                                bool add, const QString& username, const QString& groupname) {
    const QString done = add ? QString("Successfully added %1 to %2.").arg(username, groupname)
                             : QString("Successfully removed %1 from %2.").arg(username, groupname);
    return write_outcome(
        conn, [&] { return conn.modify(group_dn, {{add ? ModOp::Add : ModOp::Delete, "member", {user_dn}}}); }, done,
        {}, "FAILED: ");
}

Outcome unlock_account(DirectoryConnection& conn, const std::string& user_dn, const QString& username,
                       UnlockSource source) {
    const bool from_report = source == UnlockSource::LockedOutReport;
    return write_outcome(
        conn, [&] { return conn.modify(user_dn, {{ModOp::Replace, "lockoutTime", {std::int64_t{0}}}}); },
        from_report ? "Unlocked: " + username : "Successfully unlocked account: " + username, {}, "FAILED: ",
        from_report ? "SUCCESS (via Locked-Out report)" : "SUCCESS");
}

Outcome set_account_disabled(DirectoryConnection& conn, const std::string& user_dn, bool disable,
                             const QString& username) {
    std::optional<std::int64_t> current;
    try {
        if (conn.search(user_dn, "(objectClass=user)", {"userAccountControl"}, std::nullopt, true) &&
            !conn.entries().empty())
            current = account_control_value(conn.entries().front().get("userAccountControl"));
    } catch (const std::exception& e) {
        return failed(QString::fromStdString(e.what()));
    }
    if (!current) return failed("Could not read the current userAccountControl value.");
    return write_outcome(
        conn,
        [&] {
            return conn.modify(user_dn,
                               {{ModOp::Replace, "userAccountControl", {with_account_disabled(*current, disable)}}});
        },
        (disable ? "Disabled account: " : "Enabled account: ") + username, {}, "FAILED: ");
}

Outcome move_user(DirectoryConnection& conn, const std::string& user_dn, const QString& dest_ou,
                  const QString& username) {
    // Cut at the first unescaped comma, so "CN=Roe\, Jane" stays whole.
    const std::string rdn = first_rdn(user_dn);
    return write_outcome(
        conn, [&] { return conn.modify_dn(user_dn, rdn, dest_ou.toStdString()); },
        "Moved " + username + " to " + dest_ou, "Move failed: ", "ERROR: ");
}

Outcome create_user(DirectoryConnection& conn, const NewUser& user) {
    const std::string dn = user.names.dn.toStdString();
    // One add that carries the password: the directory makes the whole
    // account or nothing, so no disabled entry without a password is left
    // behind when the password is refused or the connection drops.
    std::vector<AddAttribute> entry = {
        {"objectClass",
         {std::string("top"), std::string("person"), std::string("organizationalPerson"), std::string("user")}},
        {"sAMAccountName", {user.sam.toStdString()}},
        {"userPrincipalName", {user.names.upn.toStdString()}},
        {"givenName", {user.first.toStdString()}},
        {"sn", {user.last.toStdString()}},
        {"displayName", {user.names.display_name.toStdString()}},
        {"userAccountControl", {NEW_USER_ENABLED_FLAGS}},
    };
    // Moved in, not listed above: a list's elements are copied, and the copies
    // would be freed unwiped.
    AddAttribute password{"unicodePwd", {}};
    password.values.emplace_back(unicode_pwd_value(user.password));
    entry.insert(entry.end() - 1, std::move(password));  // before userAccountControl, as always
    if (user.must_change_password) entry.push_back({"pwdLastSet", {std::int64_t{0}}});
    // The password's bytes are wiped once the add has gone, whichever way it ends.
    struct WipePassword {
        std::vector<AddAttribute>& entry;
        ~WipePassword() {
            for (auto& attribute : entry)
                if (attribute.name == "unicodePwd")
                    for (auto& value : attribute.values)
                        if (auto* bytes = std::get_if<Bytes>(&value)) crypto::wipe(bytes->data(), bytes->size());
        }
    } wipe_password{entry};
    try {
        if (conn.add(dn, entry)) return {true, "Created user: " + user.sam + "\n" + user.names.dn, "SUCCESS"};
        const QString result = QString::fromStdString(conn.result_text());
        return {false, "Could not create user: " + result + "\n\nNo account was created.", "FAILED: " + result};
    } catch (const std::exception& e) {
        const QString text = QString::fromStdString(e.what());
        return {false,
                "Could not create user: " + text +
                    "\n\nThe connection failed before the server answered: the account was either created "
                    "complete, with its password, or not at all. Look up " +
                    user.sam + " before trying again.",
                "FAILED: " + text};
    }
}

}  // namespace tavimor
