// Password resets without any window: what one reset writes, the words of its
// outcome and its log result, against the test domain controller.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <cstdlib>
#include <functional>
#include <random>

#include "directory/account_changes.h"
#include "directory/account_operations.h"
#include "directory/password_generator.h"
#include "support/bind_check.h"
#include "support/loopback_relay.h"
#include "support/operations_fixture.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

const QString RULES_TEXT =
    "The new password does not meet the domain's password rules (length, complexity or history).\n\n";
const QString ACCESS_TEXT = "Your account may not reset this user's password.\n\n";

class ResetPasswordTest : public OperationsDcTest {
protected:
    DirectorySession session{dc_settings()};

    // A password the domain accepts, different on every call; never printed.
    static QString strong_password() {
        static std::mt19937 random{std::random_device{}()};
        return QString("Rp7-%1-Pw!").arg(random() % 1000000000u);
    }

    // An enabled user with a password of its own.
    std::string make_user_with_password(const std::string& sam, const QString& password, std::int64_t uac = 512) {
        const std::string dn = make_user(sam, ACCT_TESTS_OU, 546);
        EXPECT_TRUE(admin->modify(dn, {{ModOp::Replace, "unicodePwd", {unicode_pwd_value(password)}},
                                       {ModOp::Replace, "userAccountControl", {uac}}}))
            << admin->result_text();
        return dn;
    }

    // Locks the account for real: three bad binds while the domain's lockout
    // threshold is three, for that moment only.
    void lock_out(const std::string& dn, const std::string& upn) {
        tavimor::testing::lock_out(*admin, upn);
        ASSERT_GT(read_int(dn, "lockoutTime"), 0);
    }

    // The account as the reset dialog reads it when it opens.
    ResetTarget target_of(DirectoryConnection& conn, const std::string& dn) {
        const auto target = read_reset_target(conn, dn);
        EXPECT_TRUE(target.ok()) << target.error.toStdString();
        return target.ok() ? *target.value : ResetTarget{dn};
    }

    // Gives `sam` only the right to reset `dn`'s password (no other write), as
    // a help desk is often delegated.
    static void delegate_reset_only(const std::string& dn, const std::string& sid) {
        const auto& dc = DcEnv::get();
        const std::string command = "samba-tool dsacl set -H ldap://" + dc.host + " -U 'Administrator%" + dc.password +
                                    "' -s '" + dc.dir + "/etc/smb.conf' --objectdn='" + dn +
                                    "' --sddl='(OA;;CR;00299570-246d-11d0-a768-00aa006e0529;;" + sid +
                                    ")' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << "samba-tool dsacl set failed";
    }

    std::string sid_of(const std::string& dn) {
        if (!admin->search(dn, "(objectClass=*)", {"objectSid"}, std::nullopt, true) || admin->entries().empty())
            return {};
        // The binary SID: revision, count of sub-authorities, 48-bit authority (big-endian), sub-authorities
        // (little-endian).
        const Scalar* v = admin->entries().front().get("objectSid").first();
        if (!v) return {};
        const std::string raw = scalar_text(*v);
        if (raw.size() < 8) return {};
        const auto byte = [&](size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(raw[i])); };
        std::uint64_t authority = 0;
        for (size_t i = 2; i < 8; ++i) authority = authority << 8 | byte(i);
        std::string text = "S-" + std::to_string(byte(0)) + "-" + std::to_string(authority);
        for (size_t k = 0; k < byte(1) && 8 + 4 * k + 3 < raw.size(); ++k) {
            const size_t at = 8 + 4 * k;
            text += "-" + std::to_string(byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24);
        }
        return text;
    }
};

}  // namespace

TEST_F(ResetPasswordTest, LockedAccountIsResetUnlockedAndExpired) {
    const std::string sam = unique_name("rl");
    const std::string upn = sam + "@example.com";
    const QString old_password = strong_password();
    const std::string dn = make_user_with_password(sam, old_password);
    lock_out(dn, upn);
    const QString u = QString::fromStdString(sam);
    auto conn = session.connect(Security::Ldaps);

    const QString typed = strong_password();
    const PasswordResetOutcome o = reset_password(*conn, target_of(*conn, dn), u, {typed, true, true});
    EXPECT_TRUE(o.succeeded) << o.message.toStdString();
    EXPECT_TRUE(o.password_set);
    EXPECT_EQ(o.message, "Password reset for " + u +
                             ".\nThe account was unlocked.\nThe user must change the password at the next logon.");
    EXPECT_EQ(o.log_result, "SUCCESS (unlocked)");
    EXPECT_EQ(read_int(dn, "lockoutTime"), 0);
    EXPECT_EQ(read_int(dn, "pwdLastSet"), 0);

    // A generated password with "must change" off: the account binds with it.
    const QString generated = QString::fromStdString(generate_password());
    const PasswordResetOutcome again = reset_password(*conn, target_of(*conn, dn), u, {generated, false, false});
    EXPECT_TRUE(again.succeeded) << again.message.toStdString();
    EXPECT_EQ(again.message, "Password reset for " + u + ".");
    EXPECT_EQ(again.log_result, "SUCCESS");
    EXPECT_GT(read_int(dn, "pwdLastSet"), 0);
    // (Samba still accepts the previous password for a while after a change: not asserted.)
    EXPECT_TRUE(can_bind(upn, generated.toStdString()));
}

TEST_F(ResetPasswordTest, WhatEachChoiceWritesAndClaims) {
    struct Case {
        const char* what;
        std::int64_t uac;
        bool locked;  // locked out for real before the dialog reads the account
        bool must_change, unlock;
        bool expired;   // pwdLastSet is 0 afterwards
        QString lines;  // after "Password reset for {user}."
        QString log;
    } cases[] = {
        {"must change only", 512, false, true, false, true, "\nThe user must change the password at the next logon.",
         "SUCCESS"},
        {"unlock only", 512, true, false, true, false, "\nThe account was unlocked.", "SUCCESS (unlocked)"},
        // Not locked: nothing to unlock, so nothing is claimed.
        {"unlock ticked, not locked", 512, false, false, true, false, "", "SUCCESS"},
        {"both ticked, not locked", 512, false, true, true, true,
         "\nThe user must change the password at the next logon.", "SUCCESS"},
        // Locked, but the box is not ticked: the account stays locked.
        {"locked, no unlock", 512, true, false, false, false, "", "SUCCESS"},
        // The password never expires: "must change" would have no effect, so it is neither written nor claimed.
        {"never expires", 66048, true, true, true, false, "\nThe account was unlocked.", "SUCCESS (unlocked)"},
        {"never expires, not locked", 66048, false, true, true, false, "", "SUCCESS"},
        {"never expires, no unlock", 66048, false, true, false, false, "", "SUCCESS"},
    };
    auto conn = session.connect(Security::Ldaps);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string sam = unique_name("rc");
        const std::string dn = make_user_with_password(sam, strong_password(), c.uac);
        if (c.locked) lock_out(dn, sam + "@example.com");
        const ResetTarget target = target_of(*conn, dn);
        EXPECT_EQ(target.lockout_time != 0, c.locked);
        const QString password = strong_password();
        const QString u = QString::fromStdString(sam);
        const PasswordResetOutcome o = reset_password(*conn, target, u, {password, c.must_change, c.unlock});
        EXPECT_TRUE(o.succeeded) << o.message.toStdString();
        EXPECT_EQ(o.message, "Password reset for " + u + "." + c.lines);
        EXPECT_EQ(o.log_result, c.log);
        EXPECT_EQ(read_int(dn, "pwdLastSet") == 0, c.expired);
        EXPECT_EQ(read_int(dn, "userAccountControl"), c.uac);
        EXPECT_EQ(read_int(dn, "lockoutTime") > 0, c.locked && !c.unlock);
        if (!c.expired && !(c.locked && !c.unlock)) EXPECT_TRUE(can_bind(sam + "@example.com", password.toStdString()));
    }
}

TEST_F(ResetPasswordTest, PasswordTheRulesRefuseChangesNothing) {
    const std::string sam = unique_name("rw");
    const QString old_password = strong_password();
    const std::string dn = make_user_with_password(sam, old_password);
    const std::int64_t last_set = read_int(dn, "pwdLastSet");
    auto conn = session.connect(Security::Ldaps);
    // Too short, and too simple: refused either way, alone or with the other parts.
    for (const auto& [password, must_change, unlock] :
         {std::tuple{QString("abc"), true, true}, {QString("abcdefgh"), false, false}}) {
        const PasswordResetOutcome o =
            reset_password(*conn, target_of(*conn, dn), QString::fromStdString(sam), {password, must_change, unlock});
        EXPECT_FALSE(o.succeeded);
        EXPECT_FALSE(o.password_set);
        const QString result = QString::fromStdString(conn->result_text());
        EXPECT_TRUE(result.startsWith("constraintViolation (19)")) << result.toStdString();
        EXPECT_TRUE(result.contains("0000052D")) << result.toStdString();
        EXPECT_EQ(o.message, RULES_TEXT + result);
        EXPECT_EQ(o.log_result, "FAILED: " + result);
        EXPECT_FALSE(o.message.contains(password));
    }
    EXPECT_EQ(read_int(dn, "pwdLastSet"), last_set);
    EXPECT_TRUE(can_bind(sam + "@example.com", old_password.toStdString()));
}

TEST_F(ResetPasswordTest, DelegatedResetFallsBackToThePartsItMayWrite) {
    // A help-desk account that may reset one user's password and write nothing else.
    const QString desk_password = strong_password();
    const std::string desk = unique_name("rd");
    const std::string desk_dn = make_user_with_password(desk, desk_password);
    const std::string sam = unique_name("rt");
    const std::string upn = sam + "@example.com";
    const std::string dn = make_user_with_password(sam, strong_password());
    delegate_reset_only(dn, sid_of(desk_dn));
    lock_out(dn, upn);
    const std::string other = make_user_with_password(unique_name("ro"), strong_password());
    const QString u = QString::fromStdString(sam);
    // A user who is not locked out, whose password the desk may reset as well.
    const std::string free_sam = unique_name("rf");
    const std::string free_dn = make_user_with_password(free_sam, strong_password());
    delegate_reset_only(free_dn, sid_of(desk_dn));

    ConnectionSettings settings = dc_settings();
    settings.admin = desk + "@example.com";
    settings.password = desk_password.toStdString();
    auto conn = DirectorySession(settings).connect(Security::Ldaps);

    // The combined write is refused for the expiry and the lockout; the
    // password alone goes through, and the outcome says what did not.
    const QString password = strong_password();
    const PasswordResetOutcome o = reset_password(*conn, target_of(*conn, dn), u, {password, true, true});
    EXPECT_FALSE(o.succeeded);
    EXPECT_TRUE(o.password_set);
    const QRegularExpression shape("^Password reset for " + QRegularExpression::escape(u) +
                                   "\\.\n\nThe user was not made to change the password at the next logon: "
                                   "(insufficientAccessRights \\(50\\)[^\n]*)\n"
                                   "The account was not unlocked: (insufficientAccessRights \\(50\\)[^\n]*)$");
    const auto m = shape.match(o.message);
    ASSERT_TRUE(m.hasMatch()) << o.message.toStdString();
    EXPECT_EQ(o.log_result,
              "PARTIAL: password reset; The user was not made to change the password at the next logon: " +
                  m.captured(1) + "; The account was not unlocked: " + m.captured(2));
    EXPECT_NE(read_int(dn, "pwdLastSet"), 0);
    EXPECT_GT(read_int(dn, "lockoutTime"), 0);
    EXPECT_FALSE(o.message.contains(password));

    // Another user's password: refused outright, in words, nothing written.
    const PasswordResetOutcome refused =
        reset_password(*conn, target_of(*conn, other), "other", {strong_password(), false, false});
    EXPECT_FALSE(refused.succeeded);
    EXPECT_FALSE(refused.password_set);
    const QString result = QString::fromStdString(conn->result_text());
    EXPECT_TRUE(result.startsWith("insufficientAccessRights (50)")) << result.toStdString();
    EXPECT_EQ(refused.message, ACCESS_TEXT + result);
    EXPECT_EQ(refused.log_result, "FAILED: " + result);

    // "Unlock" ticked for an account that is not locked: no lockout is
    // written, so the desk's reset is whole, and nothing claims an unlock.
    const QString free_password = strong_password();
    const PasswordResetOutcome whole = reset_password(*conn, target_of(*conn, free_dn),
                                                      QString::fromStdString(free_sam), {free_password, false, true});
    EXPECT_TRUE(whole.succeeded) << whole.message.toStdString();
    EXPECT_EQ(whole.message, "Password reset for " + QString::fromStdString(free_sam) + ".");
    EXPECT_EQ(whole.log_result, "SUCCESS");
    EXPECT_TRUE(can_bind(free_sam + "@example.com", free_password.toStdString()));
}

// The modify never reached the directory: read back over a new connection,
// the reset is the error it was.
TEST_F(ResetPasswordTest, ConnectionCutAtTheWriteIsAnError) {
    const std::string sam = unique_name("rx");
    const QString old_password = strong_password();
    const std::string dn = make_user_with_password(sam, old_password);
    // The relay terminates StartTLS, so it sees the modify and cuts the connection there.
    LoopbackRelay proxy(DcEnv::get().host, 389, RelayTls::in_folder(DcEnv::get().tls_dir()),
                        cut_when_sent("unicodePwd"));
    const DirectorySession through_relay(dc_settings(proxy.address()));
    auto conn = through_relay.connect(Security::Plain);
    const QString password = strong_password();
    const PasswordResetOutcome o = reset_password(*conn, target_of(*conn, dn), QString::fromStdString(sam),
                                                  {password, true, true}, {&through_relay, Security::Plain});
    EXPECT_FALSE(o.succeeded);
    EXPECT_FALSE(o.password_set);
    EXPECT_TRUE(o.message.contains("Can't contact LDAP server")) << o.message.toStdString();
    EXPECT_EQ(o.log_result, "ERROR: " + o.message);
    EXPECT_FALSE(o.message.contains(password));
    EXPECT_EQ(proxy.cuts(), 1);
    EXPECT_EQ(proxy.accepted_connections(), 2);  // the reset's, and the one that read it back
    EXPECT_NE(read_int(dn, "pwdLastSet"), 0);
    EXPECT_TRUE(can_bind(sam + "@example.com", old_password.toStdString()));
}

// The modify was carried out and its answer lost: a new connection reads
// pwdLastSet and lockoutTime back and the reset gets the outcome of a write
// that succeeded; when that cannot be read, or does not tell, it stays
// UNKNOWN with a box that says so.
TEST_F(ResetPasswordTest, LostAnswerIsReadBack) {
    struct Case {
        const char* what;
        bool locked;
        bool expired_before;  // pwdLastSet already 0 ("must change" set earlier)
        bool must_change, unlock;
        bool reachable;  // a new connection can be opened afterwards
        bool settled;    // else UNKNOWN
        QString lines;   // after "Password reset for {user}.", when settled
        QString log;
    } cases[] = {
        {"locked, must change", true, false, true, true, true, true,
         "\nThe account was unlocked.\nThe user must change the password at the next logon.", "SUCCESS (unlocked)"},
        {"no expiry", false, false, false, true, true, true, "", "SUCCESS"},
        // pwdLastSet reads 0 whether or not the write took effect; the cleared lockout tells.
        {"expired before, locked", true, true, true, true, true, true,
         "\nThe account was unlocked.\nThe user must change the password at the next logon.", "SUCCESS (unlocked)"},
        // Nothing tells: pwdLastSet was 0 and stays 0, and no lockout was cleared.
        {"expired before, not locked", false, true, true, true, true, false, "", ""},
        {"no new connection", false, false, true, true, false, false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string sam = unique_name("rn");
        const std::string dn = make_user_with_password(sam, strong_password());
        if (c.expired_before) ASSERT_TRUE(admin->modify(dn, {{ModOp::Replace, "pwdLastSet", {std::int64_t{0}}}}));
        if (c.locked) lock_out(dn, sam + "@example.com");
        const std::int64_t last_set = read_int(dn, "pwdLastSet");

        LoopbackRelay proxy(DcEnv::get().host, 389, RelayTls::in_folder(DcEnv::get().tls_dir()),
                            once(pass_then_cut_when_sent("unicodePwd")));
        if (!c.reachable) proxy.refuse_after_cut();
        const DirectorySession through_relay(dc_settings(proxy.address()));
        auto conn = through_relay.connect(Security::Plain);
        const ResetTarget target = target_of(*conn, dn);
        const QString password = strong_password();
        const QString u = QString::fromStdString(sam);
        const PasswordResetOutcome o =
            reset_password(*conn, target, u, {password, c.must_change, c.unlock}, {&through_relay, Security::Plain});
        EXPECT_EQ(proxy.cuts(), 1);
        EXPECT_FALSE(o.message.contains(password));
        // The directory holds the new password either way.
        EXPECT_EQ(read_int(dn, "pwdLastSet") == 0, c.must_change);
        if (!c.must_change) EXPECT_GT(read_int(dn, "pwdLastSet"), last_set);
        EXPECT_EQ(read_int(dn, "lockoutTime") > 0, false);

        if (c.settled) {
            EXPECT_TRUE(o.succeeded) << o.message.toStdString();
            EXPECT_TRUE(o.password_set);
            EXPECT_EQ(o.message, "Password reset for " + u + "." + c.lines);
            EXPECT_EQ(o.log_result, c.log);
            continue;
        }
        EXPECT_FALSE(o.succeeded);
        EXPECT_FALSE(o.password_set);
        const QString prefix = "UNKNOWN: sent, no answer (";
        ASSERT_TRUE(o.log_result.startsWith(prefix) && o.log_result.endsWith(")")) << o.log_result.toStdString();
        const QString error = o.log_result.mid(prefix.size(), o.log_result.size() - prefix.size() - 1);
        EXPECT_TRUE(error.contains("Can't contact LDAP server")) << error.toStdString();
        EXPECT_EQ(o.message, "The new password for " + u +
                                 " was sent, but the connection failed before the server answered: " + error +
                                 "\n\nWhether the password was reset is not known. Look up " + u +
                                 " and check \"Password set:\" before trying again.");
        EXPECT_EQ(proxy.refused_connections(), c.reachable ? 0 : 1);
    }
}

// The reset writes to the DN the dialog read (and the OU policy checked),
// without looking the account up again: an account moved away since is not
// followed, and keeps its password.
TEST_F(ResetPasswordTest, WritesOnlyToTheDnItRead) {
    const std::string sam = unique_name("rv");
    const QString old_password = strong_password();
    const std::string dn = make_user_with_password(sam, old_password);
    auto conn = session.connect(Security::Ldaps);
    const ResetTarget target = target_of(*conn, dn);
    EXPECT_EQ(target.dn, dn);

    const std::string away_ou = "OU=" + unique_name("away") + "," + ACCT_TESTS_OU;
    ASSERT_TRUE(admin->add(away_ou, {{"objectClass", {std::string("organizationalUnit")}}})) << admin->result_text();
    ASSERT_TRUE(admin->modify_dn(dn, "CN=" + sam, away_ou)) << admin->result_text();
    const std::string moved = "CN=" + sam + "," + away_ou;

    const PasswordResetOutcome o =
        reset_password(*conn, target, QString::fromStdString(sam), {strong_password(), false, true});
    EXPECT_FALSE(o.succeeded);
    EXPECT_FALSE(o.password_set);
    const QString result = QString::fromStdString(conn->result_text());
    EXPECT_TRUE(result.startsWith("noSuchObject (32)")) << result.toStdString();
    EXPECT_EQ(o.log_result, "FAILED: " + result);
    EXPECT_TRUE(can_bind(sam + "@example.com", old_password.toStdString()));
    admin->delete_entry(moved);
    admin->delete_entry(away_ou);
}

TEST_F(ResetPasswordTest, ReadResetTargetShowsTheAccount) {
    const std::string sam = unique_name("rr");
    const std::string dn = make_user(sam, ACCT_TESTS_OU, 66050);
    ASSERT_TRUE(admin->modify(dn, {{ModOp::Replace, "displayName", {std::string("Rita Reset")}}}));
    auto conn = session.connect(Security::Plain);
    const auto target = read_reset_target(*conn, dn);
    ASSERT_TRUE(target.ok()) << target.error.toStdString();
    EXPECT_EQ(target.value->dn, dn);
    EXPECT_EQ(target.value->display_name, "Rita Reset");
    EXPECT_TRUE(target.value->password_never_expires);
    const auto nobody = read_reset_target(*conn, "CN=Nobody," + ACCT_TESTS_OU);
    EXPECT_FALSE(nobody.ok());
    EXPECT_EQ(nobody.error, "User not found.");
}
