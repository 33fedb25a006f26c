// The computer writes and the LAPS read without any window: what each one
// changes in the directory, and the message and log result it words.
#include "directory/computer_operations.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "support/loopback_relay.h"
#include "support/operations_fixture.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// GoogleTest builds a new fixture for each test, so each one has its own session. The tests open
// their connections from it and choose the security themselves.
class ComputerOperationsCoreTest : public OperationsDcTest {
protected:
    DirectorySession session{dc_settings()};
};

// Kept in one place because the same sentence is expected twice, alone as the message and after
// "ERROR: " in the log result.
const QString UNREADABLE_FLAGS = "Could not read the current userAccountControl value.";

}  // namespace

TEST_F(ComputerOperationsCoreTest, MoveKeepsTheRdnIncludingAnEscapedComma) {
    const auto plain = make_computer();
    // The prefix puts a comma into the computer's CN, which its DN must carry as "\,". A move that
    // cut the DN at the first comma would send "CN=Desk\" as the new RDN.
    const auto comma = make_computer(FLEET_OU, 4096, "Desk, ");
    auto conn = session.connect(Security::Plain);
    const QString lab = QString::fromStdString(LAB_OU);
    // The typed name serves the wording alone, while the operation goes by the DN. The first row
    // types a trailing "$", which must come back in the message and must not reach the moved
    // entry's name.
    struct Case {
        Computer pc;
        QString typed;
        std::string moved;
    } cases[] = {
        {plain, QString::fromStdString(plain.name) + "$", "CN=" + plain.name + "," + LAB_OU},
        {comma, QString::fromStdString(comma.name), "CN=Desk\\, " + comma.name + "," + LAB_OU},
    };
    for (const auto& c : cases) {
        const Outcome o = move_computer(*conn, c.pc.dn, lab, c.typed);
        EXPECT_TRUE(o.succeeded) << o.message.toStdString();
        EXPECT_EQ(o.message, "Moved " + c.typed + " to " + lab);
        EXPECT_EQ(o.log_result, "SUCCESS");
        EXPECT_TRUE(exists(c.moved)) << c.moved;
        // The entry must be gone from its old DN too; finding it at the new one alone would not
        // tell a move from a copy.
        EXPECT_FALSE(exists(c.pc.dn));
    }
}

// A refusal by the server is logged as "FAILED: " with the server's result, unlike the "ERROR: "
// of a request that got no answer. The same result text must stand in the message after the
// operation's own prefix.
TEST_F(ComputerOperationsCoreTest, RefusalsCarryTheServersResultText) {
    const auto pc = make_computer();
    auto conn = session.connect(Security::Plain);
    const QString name = QString::fromStdString(pc.name);
    struct Case {
        const char* what;
        // The calls are wrapped in lambdas so that each one runs inside the loop, directly before
        // its result is read from the shared connection; run while the table is built, they would
        // leave just the last result.
        std::function<Outcome()> run;
        QString prefix;
        // The two deletes pin the result name and code, 66 and 32. The move accepts any name
        // followed by a number in brackets, so it does not depend on which code the server picks
        // for a missing target.
        const char* result_pattern;
    } cases[] = {
        {"move into a missing OU",
         [&] { return move_computer(*conn, pc.dn, "OU=Nowhere," + QString::fromStdString(FLEET_OU), name); },
         "Move failed: ", "^\\w+ \\(\\d+\\)"},
        {"delete a computer holding a child",
         [&] { return delete_computer(*conn, "CN=FLEET-PARENT," + FLEET_OU, "FLEET-PARENT"); },
         "Delete failed: ", "^notAllowedOnNonLeaf \\(66\\)"},
        {"delete a missing computer", [&] { return delete_computer(*conn, "CN=NO-SUCH-PC," + FLEET_OU, "NO-SUCH-PC"); },
         "Delete failed: ", "^noSuchObject \\(32\\)"},
    };
    for (const auto& c : cases) {
        const Outcome o = c.run();
        EXPECT_FALSE(o.succeeded) << c.what;
        // Read straight after the run, since the next request on this connection replaces the
        // result. Comparing the whole text then shows that the outcome neither shortens nor
        // rewords it.
        const QString result = QString::fromStdString(conn->result_text());
        EXPECT_TRUE(QRegularExpression(c.result_pattern).match(result).hasMatch())
            << c.what << ": " << result.toStdString();
        EXPECT_EQ(o.message, c.prefix + result) << c.what;
        EXPECT_EQ(o.log_result, "FAILED: " + result) << c.what;
    }
    // The refused calls must leave the directory as it was: the computer stays in its OU and the
    // child is still below its parent, so the delete did not take the subtree with it.
    EXPECT_TRUE(exists(pc.dn));
    EXPECT_TRUE(exists("CN=Child SCP,CN=FLEET-PARENT," + FLEET_OU));
}

TEST_F(ComputerOperationsCoreTest, DeleteRemovesALeaf) {
    const auto pc = make_computer();
    auto conn = session.connect(Security::Plain);
    // The "$" is part of what the operator typed and is repeated in the message; the entry to
    // delete is found by its DN.
    const QString typed = QString::fromStdString(pc.name) + "$";
    const Outcome o = delete_computer(*conn, pc.dn, typed);
    EXPECT_TRUE(o.succeeded) << o.message.toStdString();
    EXPECT_EQ(o.message, "Deleted computer: " + typed);
    EXPECT_EQ(o.log_result, "SUCCESS");
    EXPECT_FALSE(exists(pc.dn));
}

TEST_F(ComputerOperationsCoreTest, EnableAndDisableFlipOnlyTheDisabledBit) {
    // Disabled is the bit with value 2. Disabling 4096 gives 4098, and enabling 69634, which is
    // 65536 + 4096 + 2, gives 69632: the other two bits stay.
    struct Case {
        std::int64_t before;
        bool enable;
        std::int64_t after;
    } cases[] = {
        {4096, false, 4098},  {4098, true, 4096},  {69632, false, 69634},  // DONT_EXPIRE_PASSWORD stays
        {69634, true, 69632}, {4098, false, 4098},                         // already disabled: written again, success
        {4096, true, 4096},
    };
    auto conn = session.connect(Security::Plain);
    for (const auto& c : cases) {
        // A new computer for each row, so that no row starts from flags an earlier one wrote. The
        // assertion after it stops the test if the starting value did not take.
        const auto pc = make_computer(FLEET_OU, c.before);
        ASSERT_EQ(read_int(pc.dn, "userAccountControl"), c.before);
        const QString typed = QString::fromStdString(pc.name);
        const Outcome o = set_computer_enabled(*conn, pc.dn, c.enable, typed);
        EXPECT_TRUE(o.succeeded) << o.message.toStdString();
        EXPECT_EQ(o.message, (c.enable ? "Enabled computer: " : "Disabled computer: ") + typed);
        EXPECT_EQ(o.log_result, "SUCCESS");
        // Read back from the directory, because the outcome's own success would not show a write
        // that dropped the other flags.
        EXPECT_EQ(read_int(pc.dn, "userAccountControl"), c.after) << c.before << (c.enable ? " enable" : " disable");
    }
}

TEST_F(ComputerOperationsCoreTest, EnableDisableThatCannotReadTheFlagsIsAnError) {
    auto conn = session.connect(Security::Plain);
    // FLEET-HIDDEN's objectClass may not be read, so the base read finds no entry; the other has no entry at all.
    for (const std::string& dn : {"CN=FLEET-HIDDEN," + FLEET_OU, "CN=NO-SUCH-PC," + FLEET_OU}) {
        // The new value is worked out from the current one, so without a readable value there is
        // nothing correct to write and the operation has to stop there.
        const Outcome o = set_computer_enabled(*conn, dn, false, "x");
        EXPECT_FALSE(o.succeeded) << dn;
        EXPECT_EQ(o.message, UNREADABLE_FLAGS) << dn;
        EXPECT_EQ(o.log_result, "ERROR: " + UNREADABLE_FLAGS) << dn;
    }
    // The hidden entry exists, so a write on assumed flags could have reached it; disabling would
    // have turned 4096 into 4098.
    EXPECT_EQ(read_int("CN=FLEET-HIDDEN," + FLEET_OU, "userAccountControl"), 4096);
}

TEST_F(ComputerOperationsCoreTest, ClientErrorsAreLoggedAsErrors) {
    // The relay cuts the connection on a chunk above 4000 bytes. The sign-in fits below that,
    // while the names of 6000 characters used here push each tested request over it.
    LoopbackRelay proxy(DcEnv::get().host, 389, cut_chunks_above(4000));
    const DirectorySession relayed(dc_settings(proxy.address()));
    const auto pc = make_computer();
    const QString name = QString::fromStdString(pc.name);
    const std::string long_dn = "CN=" + std::string(6000, 'Z') + "," + FLEET_OU;
    struct Case {
        const char* what;
        // Takes the connection as a parameter, unlike the refusal table above, because each row
        // needs a new one: the connection of the row before was cut.
        std::function<Outcome(DirectoryConnection&)> run;
    } cases[] = {
        {"move",
         [&](auto& c) {
             // Here the target OU is the long name and the computer is real, so the last check can
             // show that the cut move left it in place.
             return move_computer(c, pc.dn, QString::fromStdString("OU=" + std::string(6000, 'y') + "," + FLEET_OU),
                                  name);
         }},
        {"delete", [&](auto& c) { return delete_computer(c, long_dn, name); }},
        {"disable", [&](auto& c) { return set_computer_enabled(c, long_dn, false, name); }},
    };
    for (const auto& c : cases) {
        auto conn = relayed.connect(Security::Plain);
        const Outcome o = c.run(*conn);
        EXPECT_FALSE(o.succeeded) << c.what;
        EXPECT_TRUE(o.message.contains("Can't contact LDAP server")) << c.what << ": " << o.message.toStdString();
        EXPECT_EQ(o.log_result, "ERROR: " + o.message) << c.what;
    }
    // Three rows and three cuts: each request was sent once, with no quiet second attempt after
    // the connection was lost.
    EXPECT_EQ(proxy.cuts(), 3);
    EXPECT_TRUE(exists(pc.dn));
}

// LAPS passwords are compared, never printed.
TEST_F(ComputerOperationsCoreTest, ReadLapsOverLdaps) {
    auto conn = session.connect(Security::Ldaps);
    struct Case {
        const char* cn;
        std::optional<std::string> password;
        const char* source;
        bool has_expiration, encrypted_only;
    } cases[] = {
        {"LAPS-LEGACY", "Lg7-Legacy-Pw#1", "Legacy LAPS", true, false},
        {"LAPS-WIN", "Wn7-Json-Pw#2", "Windows LAPS", true, false},
        {"LAPS-WIN-NOEXP", "Wn7-NoExp-Pw#3", "Windows LAPS", false, false},
        {"LAPS-BOTH", "Bt7-Legacy-Pw#4", "Legacy LAPS", true, false},
        {"LAPS-ENC", std::nullopt, "Windows LAPS", false, true},
    };
    for (const auto& c : cases) {
        const LapsLookup found = read_laps(*conn, "CN=" + std::string(c.cn) + "," + FLEET_OU);
        EXPECT_TRUE(found.error.isEmpty()) << c.cn << ": " << found.error.toStdString();
        ASSERT_TRUE(found.reading.has_value()) << c.cn;
        const LapsReading& r = *found.reading;
        // EXPECT_TRUE on the comparison is deliberate: EXPECT_EQ would print both passwords when
        // they differ. value_or makes a missing password and an empty one count as equal, which
        // the encrypted row relies on.
        EXPECT_TRUE(r.password.value_or("") == c.password.value_or("")) << c.cn << ": password differs";
        // The source is checked here just for rows with a password. For the encrypted row the log
        // result in LapsOutcomeWordsEachReading covers it.
        if (c.password) EXPECT_EQ(r.source, c.source) << c.cn;
        EXPECT_EQ(r.expiration.has_value(), c.has_expiration) << c.cn;
        EXPECT_EQ(r.encrypted_only, c.encrypted_only) << c.cn;
    }
    // No LAPS attribute at all: a reading with nothing to show.
    const LapsLookup none = read_laps(*conn, "CN=LAPS-NONE," + FLEET_OU);
    // An entry that can be read but holds no LAPS attribute is a valid reading and not an error;
    // an entry that cannot be found gives no reading at all.
    ASSERT_TRUE(none.reading.has_value());
    EXPECT_TRUE(none.reading->password.value_or("").empty());
    EXPECT_FALSE(none.reading->encrypted_only);
}

TEST_F(ComputerOperationsCoreTest, ReadLapsErrors) {
    auto conn = session.connect(Security::Ldaps);
    const QString unreadable = "Could not read LAPS attributes for this computer.";
    // Both entries must give the same words: a base read that finds nothing cannot tell a hidden
    // computer from a missing one.
    for (const std::string& dn : {"CN=FLEET-HIDDEN," + FLEET_OU, "CN=NO-SUCH-PC," + FLEET_OU}) {
        const LapsLookup found = read_laps(*conn, dn);
        EXPECT_FALSE(found.reading.has_value()) << dn;
        EXPECT_EQ(found.error, unreadable) << dn;
    }

    // The relay speaks plain LDAP (no TLS of its own): the test connects with StartTLS through it.
    LoopbackRelay proxy(DcEnv::get().host, 389, cut_chunks_above(4000));
    auto relayed = DirectorySession(dc_settings(proxy.address())).connect(Security::Plain);
    // The long DN makes the read itself exceed the relay's 4000 bytes, so the error must name the
    // lost connection and not the unreadable attributes.
    const LapsLookup cut = read_laps(*relayed, "CN=" + std::string(6000, 'Z') + "," + FLEET_OU);
    EXPECT_FALSE(cut.reading.has_value());
    EXPECT_TRUE(cut.error.contains("Can't contact LDAP server")) << cut.error.toStdString();
    EXPECT_EQ(proxy.cuts(), 1);
}

// What the operator is told for each kind of LAPS reading, and that the
// password is in none of it.
TEST_F(ComputerOperationsCoreTest, LapsOutcomeWordsEachReading) {
    auto conn = session.connect(Security::Ldaps);
    // With shown and failed both false the lookup worked but has no password to show, as for an
    // encrypted or absent one. Such rows have a title of their own, and only a failed read is
    // titled "Error".
    struct Case {
        const char* cn;
        bool shown, failed;
        QString title, log_result;
    } cases[] = {
        {"LAPS-LEGACY", true, false, "", "SUCCESS (Legacy LAPS)"},
        {"LAPS-WIN", true, false, "", "SUCCESS (Windows LAPS)"},
        {"LAPS-ENC", false, false, "Password Is Encrypted", "FOUND BUT ENCRYPTED (Windows LAPS)"},
        {"LAPS-NONE", false, false, "No LAPS Password Found", "NOT FOUND / NO PERMISSION"},
        {"NO-SUCH-PC", false, true, "Error", "FAILED: Could not read LAPS attributes for this computer."},
    };
    for (const auto& c : cases) {
        const LapsOutcome outcome = laps_outcome(read_laps(*conn, "CN=" + std::string(c.cn) + "," + FLEET_OU), c.cn);
        EXPECT_EQ(outcome.shown.has_value(), c.shown) << c.cn;
        EXPECT_EQ(outcome.failed, c.failed) << c.cn;
        EXPECT_EQ(outcome.title, c.title) << c.cn;
        EXPECT_EQ(outcome.log_result, c.log_result) << c.cn;
        // A failed read must explain the likely cause, while the other two messages must name the
        // computer asked for. A shown password has no message to check here.
        if (!c.shown) EXPECT_TRUE(outcome.message.contains(c.failed ? "This usually means" : c.cn)) << c.cn;
        for (const char* password : {"Lg7-Legacy-Pw#1", "Wn7-Json-Pw#2"})
            EXPECT_FALSE(outcome.message.contains(password) || outcome.log_result.contains(password)) << c.cn;
    }
}
