#include "directory/account_operations.h"

#include <QStringList>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "directory/dn.h"
#include "platform/crypto.h"

namespace tavimor {

namespace {

// userAccountControl of a new account: normal account, enabled (it is added with its password).
constexpr std::int64_t NEW_USER_ENABLED_FLAGS = 512;

Outcome failed(const QString& text) { return {false, text, "FAILED: " + text}; }

constexpr int LDAP_CONSTRAINT_VIOLATION = 19;
constexpr int LDAP_INSUFFICIENT_ACCESS = 50;

// The domain's password rules refused the password itself (Windows: "0000052D").
bool is_password_rule_refusal(const LdapResult& result) {
    return result.code == LDAP_CONSTRAINT_VIOLATION ||
           QString::fromStdString(result.diagnostic).contains("0000052D", Qt::CaseInsensitive);
}

// The words of a refused password write, followed by the server's own text.
QString password_refusal_text(const LdapResult& result) {
    const QString server = QString::fromStdString(DirectoryConnection::result_text(result));
    if (is_password_rule_refusal(result))
        return "The new password does not meet the domain's password rules (length, complexity or history).\n\n" +
               server;
    if (result.code == LDAP_INSUFFICIENT_ACCESS) return "Your account may not reset this user's password.\n\n" + server;
    return server;
}

// Modifications whose byte values (a password) are wiped when they go.
struct WipedModifications {
    std::vector<Modification> mods;
    WipedModifications() = default;
    WipedModifications(const WipedModifications&) = delete;
    WipedModifications& operator=(const WipedModifications&) = delete;
    ~WipedModifications() {
        for (auto& m : mods)
            for (auto& value : m.values)
                if (auto* bytes = std::get_if<Bytes>(&value)) crypto::wipe(bytes->data(), bytes->size());
    }
};

// The unicodePwd replacement, built in place so that no unwiped copy of the bytes is left.
void add_password(WipedModifications& to, const QString& password) {
    to.mods.push_back({ModOp::Replace, "unicodePwd", {}});
    to.mods.back().values.emplace_back(unicode_pwd_value(password));
}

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
        conn,
        [&] {
            return conn.modify(group_dn, {{add ? ModOp::Add : ModOp::Delete, "member", {user_dn}}});
        },
        done, {}, "FAILED: ");
}

Outcome unlock_account(DirectoryConnection& conn, const std::string& user_dn, const QString& username,
                       UnlockSource source) {
    const bool from_report = source == UnlockSource::LockedOutReport;
    return write_outcome(
        conn,
        [&] {
            return conn.modify(user_dn, {{ModOp::Replace, "lockoutTime", {std::int64_t{0}}}});
        },
        from_report ? "Unlocked: " + username : "Successfully unlocked account: " + username, {},
        "FAILED: ", from_report ? "SUCCESS (via Locked-Out report)" : "SUCCESS");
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

Result<ResetTarget> read_reset_target(DirectoryConnection& conn, const std::string& user_dn) {
    constexpr int LDAP_NO_SUCH_OBJECT = 32;
    try {
        if (!conn.search(user_dn, "(objectClass=user)", {"displayName", "userAccountControl"}, std::nullopt, true)) {
            if (conn.last_result().code == LDAP_NO_SUCH_OBJECT) return Result<ResetTarget>::failed("User not found.");
            return Result<ResetTarget>::failed(QString::fromStdString(conn.result_text()));
        }
    } catch (const std::exception& e) {
        return Result<ResetTarget>::failed(QString::fromStdString(e.what()));
    }
    if (conn.entries().empty()) return Result<ResetTarget>::failed("User not found.");
    const DirectoryEntry& entry = conn.entries().front();
    ResetTarget target;
    target.dn = entry.dn();
    target.display_name = QString::fromStdString(entry.text("displayName"));
    const auto flags = account_control_value(entry.get("userAccountControl"));
    target.password_never_expires = flags && (*flags & PASSWORD_NEVER_EXPIRES_FLAG);
    return Result<ResetTarget>::found(std::move(target));
}

PasswordResetOutcome reset_password(DirectoryConnection& conn, const std::string& user_dn, const QString& username,
                                    const PasswordReset& reset) {
    PasswordResetOutcome out;
    const QString done_line = "Password reset for " + username + ".";
    try {
        // "Must change" means nothing to an account whose password never
        // expires: it is not written there, and not claimed.
        bool never_expires = false;
        if (reset.must_change) {
            const auto target = read_reset_target(conn, user_dn);
            never_expires = target.ok() && target.value->password_never_expires;
        }
        const bool expire = reset.must_change && !never_expires;
        const Modification expiry{ModOp::Replace, "pwdLastSet", {std::int64_t{0}}};
        const Modification unlock{ModOp::Replace, "lockoutTime", {std::int64_t{0}}};

        WipedModifications all;
        add_password(all, reset.password);
        if (expire) all.mods.push_back(expiry);
        if (reset.unlock) all.mods.push_back(unlock);

        bool expired = expire, unlocked = reset.unlock;
        QStringList not_done;
        if (!conn.modify(user_dn, all.mods)) {
            const LdapResult combined = conn.last_result();
            const bool fall_back = all.mods.size() > 1 && !is_password_rule_refusal(combined);
            LdapResult refusal = combined;
            if (fall_back) {
                // Refused as a whole for another reason: each part on its own, the password first.
                WipedModifications alone;
                add_password(alone, reset.password);
                if (conn.modify(user_dn, alone.mods)) out.password_set = true;
                else refusal = conn.last_result();
            }
            if (!out.password_set) {
                out.message = password_refusal_text(refusal);
                out.log_result = "FAILED: " + QString::fromStdString(DirectoryConnection::result_text(refusal));
                return out;
            }
            if (expire && !conn.modify(user_dn, {expiry})) {
                expired = false;
                not_done << "The user was not made to change the password at the next logon: " +
                                QString::fromStdString(conn.result_text());
            }
            if (reset.unlock && !conn.modify(user_dn, {unlock})) {
                unlocked = false;
                not_done << "The account was not unlocked: " + QString::fromStdString(conn.result_text());
            }
        }
        out.password_set = true;
        out.message = done_line;
        if (unlocked) out.message += "\nThe account was unlocked.";
        if (expired) out.message += "\nThe user must change the password at the next logon.";
        if (not_done.isEmpty()) {
            out.succeeded = true;
            out.log_result = unlocked ? "SUCCESS (unlocked)" : "SUCCESS";
        } else {
            out.message += "\n\n" + not_done.join("\n");
            out.log_result = "PARTIAL: password reset; " + not_done.join("; ");
        }
        return out;
    } catch (const std::exception& e) {
        const QString text = QString::fromStdString(e.what());
        // After the password alone went through, the connection failed on a later part.
        out.message = out.password_set ? done_line + "\n\n" + text : text;
        out.log_result = out.password_set ? "PARTIAL: password reset; " + text : "ERROR: " + text;
        return out;
    }
}

}  // namespace tavimor
