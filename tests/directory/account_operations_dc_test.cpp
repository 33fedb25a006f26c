// The account writes without any window: what each one changes in the
// directory, and the message and log result it words for the operator.
#include "directory/account_operations.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <functional>
#include <random>

#include "support/loopback_relay.h"
#include "support/operations_fixture.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// The operations run on connections opened from `session`. What they report is compared with the
// connection's result text, and what they changed is read back through fixture helpers such as
// read_int() and exists(), so a success message alone never passes for a stored change.
class AccountOperationsTest : public OperationsDcTest {
protected:
    DirectorySession session{dc_settings()};

    // A password the domain accepts, different on every call; never printed.
    static QString strong_password() {
        // Seeded once per run. The number lies between 0 and 999999999 and is set between fixed
        // characters that supply upper case, lower case and punctuation.
        static std::mt19937 random{std::random_device{}()};
        return QString("Tv7-%1-Pw!").arg(random() % 1000000000u);
    }

    static bool starts_with_result_name(const QString& text) {
        // Matches a result name followed by its number in parentheses, such as "noSuchObject
        // (32)". Only the start is anchored, so further text may follow.
        return QRegularExpression("^\\w+ \\(\\d+\\)").match(text).hasMatch();
    }
};

// A refusal: the message is `prefix` + the server's result text, logged "FAILED: {result}".
void expect_refusal(const Outcome& o, const DirectoryConnection& conn, const QString& prefix = {}) {
    EXPECT_FALSE(o.succeeded);
    // The text comes from the connection, so call this straight after the operation, before
    // another request on `conn` can replace the result.
    const QString result = QString::fromStdString(conn.result_text());
    EXPECT_EQ(o.message, prefix + result);
    // The log carries the bare result even when the message has a prefix.
    EXPECT_EQ(o.log_result, "FAILED: " + result);
}

}  // namespace

TEST_F(AccountOperationsTest, GroupMembershipAddAndRemoveWithTheServersRefusals) {
    const std::string sam = unique_name("gm");
    const std::string user_dn = make_user(sam);
    const std::string group = unique_name("grp");
    const std::string group_dn = make_group(group);
    const QString u = QString::fromStdString(sam), g = QString::fromStdString(group);
    auto conn = session.connect(Security::Plain);

    // The steps build on each other and must stay in this order: add, add again, remove, remove
    // again. Each repeat is refused because the step before it already did the work.
    struct Step {
        bool add;
        bool succeeded;
        QString message;  // empty: the server's refusal
        // Null in the rows that succeed, and read only in the branch for refusals.
        const char* refusal_pattern;
        std::vector<std::string> members_after;
    } steps[] = {
        {true, true, "Successfully added " + u + " to " + g + ".", nullptr, {user_dn}},
        {true, false, {}, "^(attributeOrValueExists \\(20\\)|entryAlreadyExists \\(68\\))", {user_dn}},
        {false, true, "Successfully removed " + u + " from " + g + ".", nullptr, {}},
        {false, false, {}, "^\\w+ \\(\\d+\\)", {}},
    };
    for (const auto& s : steps) {
        const Outcome o = change_group_membership(*conn, user_dn, group_dn, s.add, u, g);
        if (s.succeeded) {
            EXPECT_TRUE(o.succeeded) << o.message.toStdString();
            EXPECT_EQ(o.message, s.message);
            EXPECT_EQ(o.log_result, "SUCCESS");
        } else {
            expect_refusal(o, *conn);
            EXPECT_TRUE(QRegularExpression(s.refusal_pattern).match(o.message).hasMatch()) << o.message.toStdString();
        }
        // Checked after refusals too: the second add must leave exactly one member, and the second
        // removal none.
        EXPECT_EQ(members(group_dn), s.members_after);
    }

    // A group DN that does not exist is refused as well.
    const Outcome missing =
        change_group_membership(*conn, user_dn, "CN=No Such Group," + ACCT_TESTS_OU, true, u, "No Such Group");
    expect_refusal(missing, *conn);
    EXPECT_TRUE(missing.message.startsWith("noSuchObject (32)")) << missing.message.toStdString();
}

TEST_F(AccountOperationsTest, ClientErrorsAreWordedPerOperation) {
    // The relay passes small requests on and cuts the connection when a chunk exceeds 4000 bytes.
    // Connecting therefore works, and only the oversized request of each case fails.
    LoopbackRelay proxy(DcEnv::get().host, 389, cut_chunks_above(4000));
    const DirectorySession relayed(dc_settings(proxy.address()));
    const std::string sam = unique_name("ce");
    const std::string user_dn = make_user(sam, ACCT_TESTS_OU, 512);
    const std::string group_dn = make_group(unique_name("cgrp"));
    const QString u = QString::fromStdString(sam);
    // 6000 letters put any request carrying this DN above the relay's limit of 4000. The length
    // triggers the cut, and the entry does not need to exist.
    const std::string long_dn = "CN=" + std::string(6000, 'Z') + "," + ACCT_TESTS_OU;
    const QString long_ou = QString::fromStdString("OU=" + std::string(6000, 'y') + "," + ACCT_TESTS_OU);

    struct Case {
        const char* what;
        std::function<Outcome(DirectoryConnection&)> run;
        // A client error while moving is logged as "ERROR: ", the other three as "FAILED: ".
        const char* log_prefix;
    } cases[] = {
        {"add member", [&](auto& c) { return change_group_membership(c, long_dn, group_dn, true, u, "g"); },
         "FAILED: "},
        {"unlock", [&](auto& c) { return unlock_account(c, long_dn, u, UnlockSource::TargetOperations); }, "FAILED: "},
        {"disable", [&](auto& c) { return set_account_disabled(c, long_dn, true, u); }, "FAILED: "},
        {"move", [&](auto& c) { return move_user(c, user_dn, long_ou, u); }, "ERROR: "},
    };
    for (const auto& c : cases) {
        // Every case needs its own connection, because the one before it was cut.
        auto conn = relayed.connect(Security::Plain);
        const Outcome o = c.run(*conn);
        EXPECT_FALSE(o.succeeded) << c.what;
        EXPECT_TRUE(o.message.contains("Can't contact LDAP server")) << c.what << ": " << o.message.toStdString();
        // In these four operations the operator's message and the logged result are the same text
        // apart from the log prefix.
        EXPECT_EQ(o.log_result, c.log_prefix + o.message) << c.what;
    }
    // One cut per case shows that each failure came from the relay and that no operation sent its
    // oversized request a second time.
    EXPECT_EQ(proxy.cuts(), 4);
    EXPECT_TRUE(members(group_dn).empty());
    // Reading at the old DN also shows that the user was not moved.
    EXPECT_EQ(read_int(user_dn, "userAccountControl"), 512);
}

TEST_F(AccountOperationsTest, UnlockClearsARealLockoutAndWordsItsSource) {
    const std::string sam = unique_name("lk");
    // 546 is 512 + 32 + 2: a normal account, no password required, disabled. It can exist without
    // a password until the modify below sets one and enables the account in the same request.
    const std::string dn = make_user(sam, ACCT_TESTS_OU, 546);
    const QString typed_password = strong_password();
    const std::string password = typed_password.toStdString();
    ASSERT_TRUE(admin->modify(dn, {{ModOp::Replace, "unicodePwd", {unicode_pwd_value(typed_password)}},
                                   {ModOp::Replace, "userAccountControl", {std::int64_t{512}}}}))
        << admin->result_text();
    const std::string upn = sam + "@example.com";
    // Proves that the password works before the lockout, so the refused bind later can only be put
    // down to the lock.
    ASSERT_TRUE(can_bind(upn, password));

    // Locked for real: a lockout threshold of three, only for the moment of this user's bad binds.
    auto set_threshold = [&](std::int64_t n) {
        // This attribute sits on the domain entry and applies to every account in it, which is why
        // the value is raised for as short a time as possible.
        return admin->modify(DOMAIN_DN, {{ModOp::Replace, "lockoutThreshold", {n}}});
    };
    // Declared outside the block because it is checked after the threshold is back at 0. It starts
    // as true so that the check fails unless a bind was really refused.
    bool bind_while_locked = true;
    {
        ASSERT_TRUE(set_threshold(3)) << admin->result_text();
        // The destructor puts the threshold back to 0 however the block is left. It uses EXPECT
        // because an ASSERT cannot be used in a destructor.
        struct Reset {
            std::function<bool(std::int64_t)> set;
            ~Reset() { EXPECT_TRUE(set(0)); }
        } reset{set_threshold};
        // Three failed binds reach the threshold of three. The fourth attempt uses the right
        // password and must be refused all the same.
        for (int i = 0; i < 3; ++i) can_bind(upn, "wrong-Password-1");
        bind_while_locked = can_bind(upn, password);
    }
    // Without a lockout time on the entry, the unlock below would have nothing to clear and the
    // test would prove nothing.
    ASSERT_GT(read_int(dn, "lockoutTime"), 0);
    EXPECT_FALSE(bind_while_locked);

    auto conn = session.connect(Security::Plain);
    const QString u = QString::fromStdString(sam);
    const Outcome o = unlock_account(*conn, dn, u, UnlockSource::TargetOperations);
    EXPECT_TRUE(o.succeeded);
    EXPECT_EQ(o.message, "Successfully unlocked account: " + u);
    EXPECT_EQ(o.log_result, "SUCCESS");
    EXPECT_EQ(read_int(dn, "lockoutTime"), 0);
    // The attribute being 0 is not taken as proof by itself: the user must be able to sign in
    // again with the unchanged password.
    EXPECT_TRUE(can_bind(upn, password));

    // From the locked-out report, and for an account that is not locked: unlocked all the same.
    const Outcome again = unlock_account(*conn, dn, u, UnlockSource::LockedOutReport);
    // The source changes only the wording. The report uses a shorter message and adds its origin
    // to the logged result.
    EXPECT_TRUE(again.succeeded);
    EXPECT_EQ(again.message, "Unlocked: " + u);
    EXPECT_EQ(again.log_result, "SUCCESS (via Locked-Out report)");

    const Outcome missing =
        unlock_account(*conn, "CN=Nobody," + ACCT_TESTS_OU, "Nobody", UnlockSource::TargetOperations);
    expect_refusal(missing, *conn);
    EXPECT_TRUE(missing.message.startsWith("noSuchObject (32)")) << missing.message.toStdString();
}

TEST_F(AccountOperationsTest, SetAccountDisabledFlipsOnlyTheDisabledBit) {
    struct Case {
        std::int64_t before;
        bool disable;
        std::int64_t after;
    } cases[] = {
        {512, true, 514},      {514, false, 512}, {66048, true, 66050},  // DONT_EXPIRE_PASSWORD stays
        {66050, false, 66048}, {544, true, 546},                         // PASSWD_NOTREQD stays
        {546, false, 544},     {514, true, 514},                         // already disabled: written again, success
        {512, false, 512},
    };
    auto conn = session.connect(Security::Plain);
    for (const auto& c : cases) {
        // A new user for each row keeps one case from starting with the flags another one left.
        const std::string sam = unique_name("ud");
        const std::string dn = make_user(sam, ACCT_TESTS_OU, c.before);
        // The server must have stored the starting value as given, or the value read afterwards
        // would say nothing about which bit changed.
        ASSERT_EQ(read_int(dn, "userAccountControl"), c.before);
        const QString u = QString::fromStdString(sam);
        const Outcome o = set_account_disabled(*conn, dn, c.disable, u);
        EXPECT_TRUE(o.succeeded) << c.before << " " << o.message.toStdString();
        EXPECT_EQ(o.message, (c.disable ? "Disabled account: " : "Enabled account: ") + u);
        EXPECT_EQ(o.log_result, "SUCCESS");
        // For 66048, disabling must give 66050. A write of plain 514 would lose the other flag and
        // fail here.
        EXPECT_EQ(read_int(dn, "userAccountControl"), c.after) << c.before << (c.disable ? " disable" : " enable");
    }
}

TEST_F(AccountOperationsTest, SetAccountDisabledThatCannotReadTheFlagsWritesNothing) {
    auto conn = session.connect(Security::Plain);
    const QString text = "Could not read the current userAccountControl value.";
    // No such entry, and an entry that is no user.
    for (const std::string& dn : {"CN=Nobody," + ACCT_TESTS_OU, ACCT_TESTS_OU}) {
        // The two DNs fail in different ways, one with no entry and one with an entry that lacks
        // the attribute, yet the operator gets the same text. It is the program's own wording, so
        // expect_refusal(), which compares with the server's result, does not fit here.
        const Outcome o = set_account_disabled(*conn, dn, true, "x");
        EXPECT_FALSE(o.succeeded) << dn;
        EXPECT_EQ(o.message, text);
        EXPECT_EQ(o.log_result, "FAILED: " + text);
    }
}

TEST_F(AccountOperationsTest, MoveUserKeepsTheRdnAndWordsTheRefusal) {
    const std::string plain = unique_name("mv");
    const std::string comma = unique_name("mc");
    struct Case {
        // The second name contains a comma, which has to be escaped inside a DN. A move that cut
        // the RDN at the first comma would break on "Last, First".
        std::string sam, cn;
    } cases[] = {{plain, plain}, {comma, "Last, First " + comma}};
    auto conn = session.connect(Security::Plain);
    const QString dest = QString::fromStdString(ACCT_DEST_OU);
    for (const auto& c : cases) {
        const std::string dn = make_user(c.sam, ACCT_TESTS_OU, 514, c.cn);
        const QString u = QString::fromStdString(c.sam);
        const Outcome o = move_user(*conn, dn, dest, u);
        EXPECT_TRUE(o.succeeded) << o.message.toStdString();
        EXPECT_EQ(o.message, "Moved " + u + " to " + dest);
        EXPECT_EQ(o.log_result, "SUCCESS");
        // The same CN must appear under the destination and be gone from the old place, which
        // tells a move from a copy.
        EXPECT_TRUE(exists("CN=" + escape_dn_value(c.cn) + "," + ACCT_DEST_OU)) << c.cn;
        EXPECT_FALSE(exists(dn));
    }

    // Into an OU that does not exist: the directory's own result text.
    const std::string sam = unique_name("mn");
    const std::string dn = make_user(sam);
    const Outcome o =
        move_user(*conn, dn, "OU=Nowhere," + QString::fromStdString(ACCT_TESTS_OU), QString::fromStdString(sam));
    // The message is prefixed with "Move failed: " while the log holds only the server's text, so
    // the prefix is passed separately.
    expect_refusal(o, *conn, "Move failed: ");
    EXPECT_TRUE(starts_with_result_name(o.message.mid(QString("Move failed: ").size()))) << o.message.toStdString();
    // A refused move leaves the user where it was.
    EXPECT_TRUE(exists(dn));
}

TEST_F(AccountOperationsTest, CreateUserOverLdapsMakesAnEnabledAccount) {
    // Active Directory accepts a password write only over a protected connection, hence LDAPS here
    // where the other operations use a plain one.
    auto conn = session.connect(Security::Ldaps);
    for (bool must_change : {true, false}) {
        const std::string sam = unique_name("nu");
        // Registered before the account exists, so a check that ends the test early cannot skip
        // it.
        forget_later(sam);
        NewUser user;
        user.first = "Nina";
        user.last = QString::fromStdString("Neu, " + sam);  // the comma becomes a blank in the CN
        user.sam = QString::fromStdString(sam);
        user.password = strong_password();
        user.must_change_password = must_change;
        user.names = new_user_names(user.first, user.last, user.sam, QString::fromStdString(ACCT_TESTS_OU),
                                    QString::fromStdString(DOMAIN_DN));
        // Two blanks after "Neu": one replaces the comma, the other followed it in the last name.
        // The DN is written out here instead of being taken from `user.names`, so both are checked
        // against a fixed text.
        const std::string dn = "CN=Nina Neu  " + sam + "," + ACCT_TESTS_OU;
        ASSERT_EQ(user.names.dn.toStdString(), dn);

        const Outcome o = create_user(*conn, user);
        EXPECT_TRUE(o.succeeded) << o.message.toStdString();
        EXPECT_EQ(o.message, QString::fromStdString("Created user: " + sam + "\n" + dn));
        EXPECT_EQ(o.log_result, "SUCCESS");
        EXPECT_EQ(read_int(dn, "userAccountControl"), 512);
        EXPECT_EQ(read_text(dn, "sAMAccountName"), sam);
        EXPECT_EQ(read_text(dn, "userPrincipalName"), sam + "@example.com");
        EXPECT_EQ(read_text(dn, "givenName"), "Nina");
        // The surname and display name keep the comma. Only the CN loses it.
        EXPECT_EQ(read_text(dn, "sn"), "Neu, " + sam);
        EXPECT_EQ(read_text(dn, "displayName"), "Nina Neu, " + sam);
        const std::string upn = sam + "@example.com";
        if (must_change) {
            // A pwdLastSet of 0 means the password has to be changed at the next logon, so a bind
            // with the right password is refused as well.
            EXPECT_EQ(read_int(dn, "pwdLastSet"), 0);
            EXPECT_FALSE(can_bind(upn, user.password.toStdString()));  // must change it first
        } else {
            EXPECT_GT(read_int(dn, "pwdLastSet"), 0);
            EXPECT_TRUE(can_bind(upn, user.password.toStdString()));
        }
    }
}

TEST_F(AccountOperationsTest, CreateUserFailuresLeaveNoHalfMadeAccount) {
    auto ldaps = session.connect(Security::Ldaps);
    auto new_user = [](const std::string& sam, const QString& password, const std::string& last = {}) {
        NewUser user;
        user.first = "Fay";
        // Without `last`, the account name doubles as the surname, which gives each test user a CN
        // of its own, "Fay " plus that name.
        user.last = QString::fromStdString(last.empty() ? sam : last);
        user.sam = QString::fromStdString(sam);
        user.password = password;
        user.names = new_user_names(user.first, user.last, user.sam, QString::fromStdString(ACCT_TESTS_OU),
                                    QString::fromStdString(DOMAIN_DN));
        return user;
    };
    // The box: the server's result, then what exists afterwards.
    auto expect_failure = [](const Outcome& o, const char* pattern) {
        EXPECT_FALSE(o.succeeded);
        // An ASSERT inside this lambda leaves only the lambda, and the test goes on. It guards the
        // cutting below, which relies on both the prefix and the ending being present.
        ASSERT_TRUE(o.message.startsWith("Could not create user: ")) << o.message.toStdString();
        ASSERT_TRUE(o.message.endsWith("\n\nNo account was created.")) << o.message.toStdString();
        // 25 is the length of the ending, two line breaks plus the 23 characters of "No account
        // was created.". What remains is the server's result alone, which must also be what the
        // log holds.
        const QString e = o.message.mid(QString("Could not create user: ").size()).chopped(25);
        EXPECT_TRUE(QRegularExpression(pattern).match(e).hasMatch()) << e.toStdString();
        EXPECT_EQ(o.log_result, "FAILED: " + e);
    };

    // A password the domain refuses, with or without the expired password:
    // no account at all, so none can be enabled without a password later.
    for (bool must_change : {true, false}) {
        const std::string weak = unique_name("nw");
        forget_later(weak);
        NewUser weak_user = new_user(weak, "abc");
        weak_user.must_change_password = must_change;
        // Either result counts as a refusal of the password.
        expect_failure(create_user(*ldaps, weak_user), "^(constraintViolation \\(19\\)|unwillingToPerform \\(53\\))");
        // The message is not taken at its word: the entry must really be absent.
        EXPECT_FALSE(exists(weak_user.names.dn.toStdString()));
    }

    // An entry of that name exists already: refused at the add, the existing entry untouched.
    const std::string taken = unique_name("nt");
    // The existing entry has the CN that the new user would get, while the new account name has an
    // extra "b". The clash is therefore on the DN and not on the account name.
    make_user(taken, ACCT_TESTS_OU, 514, "Fay " + taken);
    expect_failure(create_user(*ldaps, new_user(taken + "b", strong_password(), taken)),
                   "^entryAlreadyExists \\(68\\)");
    // Still 514, so the failed creation neither enabled nor removed the entry that was there
    // first.
    EXPECT_EQ(read_int("CN=Fay " + taken + "," + ACCT_TESTS_OU, "userAccountControl"), 514);

    // A destination that does not exist.
    NewUser lost = new_user(unique_name("nl"), strong_password());
    // Only the names are computed again, with another OU. The rest of the user is valid, so the
    // destination is the one reason for the refusal.
    lost.names = new_user_names(lost.first, lost.last, lost.sam, "OU=Nowhere," + QString::fromStdString(ACCT_TESTS_OU),
                                QString::fromStdString(DOMAIN_DN));
    expect_failure(create_user(*ldaps, lost), "^\\w+ \\(\\d+\\)");

    // The connection cut under the add, before any password is sent: the client's text.
    // (The relay speaks plain LDAP, no TLS of its own: the test connects with StartTLS through it.)
    LoopbackRelay proxy(DcEnv::get().host, 389, cut_chunks_above(4000));
    auto relayed = DirectorySession(dc_settings(proxy.address())).connect(Security::Plain);
    // The surname of 6000 letters takes the add above the relay's limit of 4000, so this request
    // is the one that is cut.
    const NewUser cut = new_user(unique_name("nc"), strong_password(), std::string(6000, 'L'));
    const Outcome o = create_user(*relayed, cut);
    EXPECT_FALSE(o.succeeded);
    ASSERT_TRUE(o.log_result.startsWith("FAILED: ")) << o.log_result.toStdString();
    // Skips the 8 characters of "FAILED: ", leaving the client's error text that the message below
    // must repeat.
    const QString e = o.log_result.mid(8);
    EXPECT_TRUE(e.contains("Can't contact LDAP server")) << e.toStdString();
    // Whether the server got the add is unknown, but it makes all or nothing: the box says so.
    EXPECT_EQ(o.message, "Could not create user: " + e +
                             "\n\nThe connection failed before the server answered: the account was either "
                             "created complete, with its password, or not at all. Look up " +
                             cut.sam + " before trying again.");
    // A single cut shows that the add was not tried again after the connection failed.
    EXPECT_EQ(proxy.cuts(), 1);
    EXPECT_FALSE(exists(cut.names.dn.toStdString()));
}
