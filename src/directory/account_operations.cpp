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
            current = whole_number(conn.entries().front().get("userAccountControl"));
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
        if (!conn.search(user_dn, "(objectClass=user)",
                         {"displayName", "userAccountControl", "lockoutTime", "pwdLastSet"}, std::nullopt, true)) {
            if (conn.last_result().code == LDAP_NO_SUCH_OBJECT) return Result<ResetTarget>::failed("User not found.");
            return Result<ResetTarget>::failed(QString::fromStdString(conn.result_text()));
        }
    } catch (const std::exception& e) {
        return Result<ResetTarget>::failed(QString::fromStdString(e.what()));
    }
    if (conn.entries().empty()) return Result<ResetTarget>::failed("User not found.");
    const DirectoryEntry& entry = conn.entries().front();
    ResetTarget target;
    // The DN the caller checked: a base read finds that one entry and no other.
    target.dn = user_dn;
    target.display_name = QString::fromStdString(entry.text("displayName"));
    const auto flags = whole_number(entry.get("userAccountControl"));
    target.password_never_expires = flags && (*flags & PASSWORD_NEVER_EXPIRES_FLAG);
    target.lockout_time = whole_number(entry.get("lockoutTime")).value_or(0);
    target.pwd_last_set = whole_number(entry.get("pwdLastSet")).value_or(0);
    return Result<ResetTarget>::found(std::move(target));
}

namespace {

enum class Settled { Done, NotDone, Unknown };

// Whether a password write whose answer was lost took effect, from pwdLastSet
// and lockoutTime read afterwards. The write is one modify, carried out whole
// or not at all: the new password sets pwdLastSet to the time of the change
// (to 0 with the expiry), the unlock sets lockoutTime to 0. A value that
// neither the write nor its absence explains (another change in between)
// tells nothing.
Settled settle_password_write(const ResetTarget& before, bool expire, bool unlock,
                              std::optional<std::int64_t> pwd_last_set, std::optional<std::int64_t> lockout_time) {
    if (!pwd_last_set) return Settled::Unknown;
    const bool unchanged = *pwd_last_set == before.pwd_last_set;
    if (!expire) {
        if (unchanged) return Settled::NotDone;
        return *pwd_last_set > before.pwd_last_set ? Settled::Done : Settled::Unknown;
    }
    if (before.pwd_last_set != 0) {
        if (*pwd_last_set == 0) return Settled::Done;
        return unchanged ? Settled::NotDone : Settled::Unknown;
    }
    // The password had expired already, so pwdLastSet reads 0 either way; a cleared lockout still tells.
    if (!unlock || !lockout_time) return Settled::Unknown;
    if (*lockout_time == 0) return Settled::Done;
    return *lockout_time == before.lockout_time ? Settled::NotDone : Settled::Unknown;
}

// Reads the account over a new connection from `read_back`; Unknown when
// there is none, it cannot be opened or the read fails.
Settled read_back_password_write(const ReadBack& read_back, const ResetTarget& target, bool expire, bool unlock) {
    if (!read_back.session) return Settled::Unknown;
    try {
        const auto conn = read_back.session->connect(read_back.security);
        if (!conn->search(target.dn, "(objectClass=user)", {"pwdLastSet", "lockoutTime"}, std::nullopt, true) ||
            conn->entries().empty()) {
            conn->unbind();
            return Settled::Unknown;
        }
        const DirectoryEntry& entry = conn->entries().front();
        // An account never locked out has no lockoutTime: that reads as 0.
        const Settled settled =
            settle_password_write(target, expire, unlock, whole_number(entry.get("pwdLastSet")),
                                  whole_number(entry.get("lockoutTime")).value_or(0));
        conn->unbind();
        return settled;
    } catch (const std::exception&) {
        return Settled::Unknown;
    }
}

// The box text of a reset whose answer was lost and could not be read back.
QString reset_unknown_text(const QString& username, const QString& error) {
    return "The new password for " + username +
           " was sent, but the connection failed before the server answered: " + error +
           "\n\nWhether the password was reset is not known. Look up " + username +
           " and check \"Password set:\" before trying again.";
}

}  // namespace

PasswordResetOutcome reset_password(DirectoryConnection& conn, const ResetTarget& target, const QString& username,
                                    const PasswordReset& reset, const ReadBack& read_back) {
    PasswordResetOutcome out;
    const QString done_line = "Password reset for " + username + ".";
    const std::string& user_dn = target.dn;
    // "Must change" means nothing to an account whose password never expires:
    // it is not written there, and not claimed.
    const bool expire = reset.must_change && !target.password_never_expires;
    // Only an account that was locked out is unlocked, and only then is that claimed.
    const bool unlock = reset.unlock && target.lockout_time != 0;
    const Modification expiry{ModOp::Replace, "pwdLastSet", {std::int64_t{0}}};
    const Modification unlocking{ModOp::Replace, "lockoutTime", {std::int64_t{0}}};

    bool expired = expire, unlocked = unlock;
    QStringList not_done;
    // What the write that carries the password holds while it is out, for
    // the read-back when its answer is lost.
    struct PasswordWrite {
        bool expire, unlock;
        bool alone;  // the password alone, after the combined write was refused
    };
    std::optional<PasswordWrite> sent;
    try {
        WipedModifications all;
        add_password(all, reset.password);
        if (expire) all.mods.push_back(expiry);
        if (unlock) all.mods.push_back(unlocking);

        sent = PasswordWrite{expire, unlock, false};
        const bool written = conn.modify(user_dn, all.mods);
        sent.reset();
        if (!written) {
            const LdapResult combined = conn.last_result();
            const bool fall_back = all.mods.size() > 1 && !is_password_rule_refusal(combined);
            LdapResult refusal = combined;
            if (fall_back) {
                // Refused as a whole for another reason: each part on its own, the password first.
                WipedModifications alone;
                add_password(alone, reset.password);
                sent = PasswordWrite{false, false, true};
                if (conn.modify(user_dn, alone.mods)) out.password_set = true;
                else refusal = conn.last_result();
                sent.reset();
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
            if (unlock && !conn.modify(user_dn, {unlocking})) {
                unlocked = false;
                not_done << "The account was not unlocked: " + QString::fromStdString(conn.result_text());
            }
        }
    } catch (const std::exception& e) {
        const QString text = QString::fromStdString(e.what());
        const bool lost_answer = sent && dynamic_cast<const NoAnswerError*>(&e);
        const Settled settled =
            lost_answer ? read_back_password_write(read_back, target, sent->expire, sent->unlock) : Settled::NotDone;
        if (settled == Settled::Unknown) {
            out.message = reset_unknown_text(username, text);
            out.log_result = "UNKNOWN: sent, no answer (" + text + ")";
            return out;
        }
        if (settled == Settled::Done) out.password_set = true;
        // The combined write took effect: as if its answer had come. Otherwise
        // the parts after the password never went out, or nothing was written.
        if (settled != Settled::Done || sent->alone) {
            out.message = out.password_set ? done_line + "\n\n" + text : text;
            out.log_result = out.password_set ? "PARTIAL: password reset; " + text : "ERROR: " + text;
            return out;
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
}

}  // namespace tavimor
