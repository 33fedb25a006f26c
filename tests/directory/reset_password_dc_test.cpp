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
    const PasswordResetOutcome o = reset_password(*conn, dn, u, {typed, true, true});
    EXPECT_TRUE(o.succeeded) << o.message.toStdString();
    EXPECT_TRUE(o.password_set);
    EXPECT_EQ(o.message, "Password reset for " + u +
                             ".\nThe account was unlocked.\nThe user must change the password at the next logon.");
    EXPECT_EQ(o.log_result, "SUCCESS (unlocked)");
    EXPECT_EQ(read_int(dn, "lockoutTime"), 0);
    EXPECT_EQ(read_int(dn, "pwdLastSet"), 0);

    // A generated password with "must change" off: the account binds with it.
    const QString generated = QString::fromStdString(generate_password());
    const PasswordResetOutcome again = reset_password(*conn, dn, u, {generated, false, false});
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
        bool must_change, unlock;
        bool expired;   // pwdLastSet is 0 afterwards
        QString lines;  // after "Password reset for {user}."
        QString log;
    } cases[] = {
        {"must change only", 512, true, false, true, "\nThe user must change the password at the next logon.",
         "SUCCESS"},
        {"unlock only", 512, false, true, false, "\nThe account was unlocked.", "SUCCESS (unlocked)"},
        // The password never expires: "must change" would have no effect, so it is neither written nor claimed.
        {"never expires", 66048, true, true, false, "\nThe account was unlocked.", "SUCCESS (unlocked)"},
        {"never expires, no unlock", 66048, true, false, false, "", "SUCCESS"},
    };
    auto conn = session.connect(Security::Ldaps);
    for (const auto& c : cases) {
        const std::string sam = unique_name("rc");
        const std::string dn = make_user_with_password(sam, strong_password(), c.uac);
        const QString password = strong_password();
        const QString u = QString::fromStdString(sam);
        const PasswordResetOutcome o = reset_password(*conn, dn, u, {password, c.must_change, c.unlock});
        EXPECT_TRUE(o.succeeded) << c.what << ": " << o.message.toStdString();
        EXPECT_EQ(o.message, "Password reset for " + u + "." + c.lines) << c.what;
        EXPECT_EQ(o.log_result, c.log) << c.what;
        EXPECT_EQ(read_int(dn, "pwdLastSet") == 0, c.expired) << c.what;
        EXPECT_EQ(read_int(dn, "userAccountControl"), c.uac) << c.what;
        if (!c.expired) EXPECT_TRUE(can_bind(sam + "@example.com", password.toStdString())) << c.what;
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
            reset_password(*conn, dn, QString::fromStdString(sam), {password, must_change, unlock});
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

    ConnectionSettings settings = dc_settings();
    settings.admin = desk + "@example.com";
    settings.password = desk_password.toStdString();
    auto conn = DirectorySession(settings).connect(Security::Ldaps);

    // The combined write is refused for the expiry and the lockout; the
    // password alone goes through, and the outcome says what did not.
    const QString password = strong_password();
    const PasswordResetOutcome o = reset_password(*conn, dn, u, {password, true, true});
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
    const PasswordResetOutcome refused = reset_password(*conn, other, "other", {strong_password(), false, false});
    EXPECT_FALSE(refused.succeeded);
    EXPECT_FALSE(refused.password_set);
    const QString result = QString::fromStdString(conn->result_text());
    EXPECT_TRUE(result.startsWith("insufficientAccessRights (50)")) << result.toStdString();
    EXPECT_EQ(refused.message, ACCESS_TEXT + result);
    EXPECT_EQ(refused.log_result, "FAILED: " + result);
}

TEST_F(ResetPasswordTest, ConnectionCutAtTheWriteIsAnError) {
    const std::string sam = unique_name("rx");
    const QString old_password = strong_password();
    const std::string dn = make_user_with_password(sam, old_password);
    // The relay terminates StartTLS, so it sees the modify and cuts the connection there.
    LoopbackRelay proxy(DcEnv::get().host, 389, RelayTls::in_folder(DcEnv::get().tls_dir()),
                        cut_when_sent("unicodePwd"));
    auto conn = DirectorySession(dc_settings(proxy.address())).connect(Security::Plain);
    const QString password = strong_password();
    const PasswordResetOutcome o = reset_password(*conn, dn, QString::fromStdString(sam), {password, true, true});
    EXPECT_FALSE(o.succeeded);
    EXPECT_FALSE(o.password_set);
    EXPECT_TRUE(o.message.contains("Can't contact LDAP server")) << o.message.toStdString();
    EXPECT_EQ(o.log_result, "ERROR: " + o.message);
    EXPECT_FALSE(o.message.contains(password));
    EXPECT_EQ(proxy.cuts(), 1);
    EXPECT_NE(read_int(dn, "pwdLastSet"), 0);
    EXPECT_TRUE(can_bind(sam + "@example.com", old_password.toStdString()));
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
