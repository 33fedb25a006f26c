// DirectorySession: opening bound connections from the typed settings, and the
// resolvers that turn a typed user, group or computer name into its DN.
#include "directory/session.h"

#include <gtest/gtest.h>

#include "support/loopback_relay.h"
#include "support/operations_fixture.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// Gives each test a session of its own with the default settings. Tests that need another server
// or Base DN build a second session beside it.
class SessionTest : public OperationsDcTest {
protected:
    DirectorySession session{dc_settings()};
};

}  // namespace

// Each incomplete row empties exactly one of the four typed fields, so a check that forgets a
// field fails on that field's row. Blanks count as content in the password.
TEST(ConnectionSettings, CompleteOnlyWhenEveryFieldHoldsSomething) {
    struct Case {
        ConnectionSettings settings;
        bool complete;
    } cases[] = {
        {{"dc", "DC=x", "admin", "pw"}, true}, {{"dc", "DC=x", "admin", " "}, true},  // a password of blanks is a
                                                                                      // password
        {{"", "DC=x", "admin", "pw"}, false},  {{"dc", "", "admin", "pw"}, false},   {{"dc", "DC=x", "", "pw"}, false},
        {{"dc", "DC=x", "admin", ""}, false},
    };
    // The failure text prints server, Base DN and administrator but not the password, so rows that
    // differ only in the password look alike there.
    for (const auto& c : cases)
        EXPECT_EQ(c.settings.complete(), c.complete)
            << c.settings.server << "|" << c.settings.base_dn << "|" << c.settings.admin;
}

TEST_F(SessionTest, ConnectsOverPlainLdapAndLdaps) {
    // Both ways of connecting must lead to the same domain and resolve the same user, so the
    // lookup runs once on each connection.
    for (Security security : {Security::Plain, Security::Ldaps}) {
        auto conn = session.connect(security);
        ASSERT_NE(conn, nullptr);
        EXPECT_EQ(conn->default_naming_context(), DOMAIN_DN);
        EXPECT_EQ(session.user_dn(*conn, "jdoe").unique(), "CN=John Doe,OU=Staff,DC=example,DC=com");
    }
    EXPECT_EQ(session.base_dn(), DOMAIN_DN);
}

TEST_F(SessionTest, FailedOpenOrBindRaisesTheClientsText) {
    const auto& dc = DcEnv::get();
    // The first row reaches the server and fails at the bind. The second adds port 1 to the host,
    // where no LDAP server is expected to listen, and fails before any bind.
    struct Case {
        ConnectionSettings settings;
        const char* text_part;
    } cases[] = {
        {{dc.host, dc.basedn, dc.admin, "wrong-password", dc_test_options()}, "Invalid credentials"},
        {{dc.host + ":1", dc.basedn, dc.admin, dc.password, dc_test_options()}, "Can't contact LDAP server"},
    };
    for (const auto& c : cases) {
        const DirectorySession s(c.settings);
        try {
            s.connect(Security::Plain);
            // ADD_FAILURE() does not return, so the remaining row still runs after an unexpected
            // success.
            ADD_FAILURE() << "connected to " << c.settings.server;
        } catch (const DirectoryError& e) {
            EXPECT_NE(std::string(e.what()).find(c.text_part), std::string::npos) << e.what();
        }
    }
}

TEST_F(SessionTest, UserAndGroupResolversMatchTheNameExactly) {
    // A group whose common name holds every filter metacharacter.
    const std::string group_sam = unique_name("gm");
    const std::string odd_group = "g(1)*\\" + group_sam;
    const std::string odd_group_dn = make_group(odd_group, {}, group_sam);
    auto conn = session.connect(Security::Plain);
    struct Case {
        bool group;
        std::string name;
        // No value means that the name must match nothing; it does not stand for several matches.
        std::optional<std::string> dn;
    } cases[] = {
        {false, "jdoe", "CN=John Doe,OU=Staff,DC=example,DC=com"},
        {false, "JDOE", "CN=John Doe,OU=Staff,DC=example,DC=com"},  // the directory ignores case
        {false, "a(b)c", "CN=a(b)c,OU=Staff,DC=example,DC=com"},
        {false, "aXb", "CN=aXb,OU=Staff,DC=example,DC=com"},
        {false, "a*b", std::nullopt},  // never a wildcard: no account is literally named so
        {false, "*", std::nullopt},
        {false, "a(b", std::nullopt},
        {false, "astarb", "CN=a*b,OU=Staff,DC=example,DC=com"},
        {false, "nobody-here", std::nullopt},
        {false, "Helpdesk", std::nullopt},  // a group, not a person
        {true, "Sales Team", "CN=Sales Team,OU=Groups,DC=example,DC=com"},
        {true, "Sales*", std::nullopt},
        {true, odd_group, odd_group_dn},
        {true, "g(1)*", std::nullopt},
        {true, "jdoe", std::nullopt},  // a person, not a group
        {true, "no-such-group", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = c.group ? session.group_dn(*conn, c.name) : session.user_dn(*conn, c.name);
        // unique() is empty for no match and also for several, so the next check on not_found() is
        // needed to tell the two apart.
        EXPECT_EQ(found.unique(), c.dn) << (c.group ? "group " : "user ") << c.name;
        EXPECT_EQ(found.not_found(), !c.dn) << (c.group ? "group " : "user ") << c.name;
    }
}

TEST_F(SessionTest, ComputerResolverTakesTheCommonNameOrTheAccountNameWithOrWithoutDollar) {
    // 4096 is the userAccountControl flag of a workstation account. The comma in the common name
    // has to be escaped in the DN, so this computer also tests that a typed, unescaped name finds
    // it.
    const auto renamed = make_computer(FLEET_OU, 4096, "Desk, ");  // cn "Desk, {name}" differs from the account
    auto conn = session.connect(Security::Plain);
    // The four spellings of PC01 below must all end at this one DN.
    const std::string pc01 = "CN=PC01,OU=Workstations,DC=example,DC=com";
    struct Case {
        std::string name;
        std::optional<std::string> dn;
    } cases[] = {
        {"PC01", pc01},
        {"PC01$", pc01},
        {" pc01$ ", pc01},  // trimmed, any letter case
        {"PC01$$", pc01},   // every trailing "$" goes
        {"PC50", "CN=PC50,CN=Computers,DC=example,DC=com"},
        {renamed.name, renamed.dn},
        {renamed.name + "$", renamed.dn},
        {"Desk, " + renamed.name, renamed.dn},
        {"PC0*", std::nullopt},
        {"*", std::nullopt},
        {"PC(01)", std::nullopt},
        {"$", std::nullopt},
        {"NO-SUCH-PC", std::nullopt},
        {"jdoe", std::nullopt},  // a user, not a computer
    };
    for (const auto& c : cases) {
        // A row without a DN must be a true "not found". The lone "$" is the edge case: nothing is
        // left once the trailing dollar is gone, and that must not match every computer.
        const NameMatch found = session.computer_dn(*conn, c.name);
        EXPECT_EQ(found.unique(), c.dn) << "'" << c.name << "'";
        EXPECT_EQ(found.not_found(), !c.dn) << "'" << c.name << "'";
    }
}

TEST_F(SessionTest, UsersAndGroupsAreLookedUpBelowTheBaseDnComputersBelowTheDomain) {
    // The same connection serves all the sessions in this test. The resolvers take the Base DN
    // from the session they are called on, not from the connection.
    const DirectorySession fleet(dc_settings({}, FLEET_OU));
    auto conn = fleet.connect(Security::Plain);
    EXPECT_TRUE(fleet.user_dn(*conn, "jdoe").not_found());
    EXPECT_TRUE(fleet.group_dn(*conn, "Sales Team").not_found());
    // Computers are found below the server's defaultNamingContext, wherever the Base DN points.
    EXPECT_EQ(fleet.computer_dn(*conn, "PC01").unique(), "CN=PC01,OU=Workstations,DC=example,DC=com");

    // Jdoe lies below OU=Staff and is found, while Sales Team lies in OU=Groups and is not, which
    // shows that the Base DN limits both resolvers.
    const DirectorySession staff(dc_settings({}, "OU=Staff,DC=example,DC=com"));
    EXPECT_EQ(staff.user_dn(*conn, "jdoe").unique(), "CN=John Doe,OU=Staff,DC=example,DC=com");
    EXPECT_TRUE(staff.group_dn(*conn, "Sales Team").not_found());

    // A Base DN that does not exist: the refused search is no "not found"; it
    // keeps the server's result and raises nothing.
    const DirectorySession missing(dc_settings({}, "OU=Nowhere,DC=example,DC=com"));
    // Both searches run before the loop starts, on a connection that stays usable after the first
    // refusal.
    for (const NameMatch& m : {missing.user_dn(*conn, "jdoe"), missing.group_dn(*conn, "Sales Team")}) {
        // A refused match is neither found nor "not found". Callers have to look at refused()
        // before they tell the operator that a name does not exist.
        EXPECT_TRUE(m.refused());
        EXPECT_FALSE(m.not_found());
        EXPECT_EQ(m.unique(), std::nullopt);
        // The text begins with the name and number of the LDAP result; whatever the server adds
        // after it is not fixed here.
        EXPECT_EQ(m.refusal->rfind("noSuchObject (32)", 0), 0u) << *m.refusal;
        EXPECT_EQ(unusable_match_text("jdoe", m),
                  "The search for 'jdoe' was refused: " + QString::fromStdString(*m.refusal));
        // The status form leaves out the typed name, unlike the full text above.
        EXPECT_EQ(unusable_match_status(m), "FAILED: " + QString::fromStdString(*m.refusal));
    }
}

TEST_F(SessionTest, NamesOfSeveralObjectsGiveEveryMatch) {
    auto conn = session.connect(Security::Plain);
    // Two groups called "Helpdesk" in different OUs.
    const NameMatch groups = session.group_dn(*conn, "Helpdesk");
    // ASSERT, because the lines below index both DNs and would read past the end of a shorter
    // list.
    ASSERT_EQ(groups.dns.size(), 2u);
    EXPECT_TRUE(groups.ambiguous());
    EXPECT_FALSE(groups.not_found());
    EXPECT_EQ(groups.unique(), std::nullopt);
    EXPECT_NE(groups.dns[0], groups.dns[1]);
    // The text lists the DNs in the order of groups.dns, so no order between the two groups is
    // assumed.
    EXPECT_EQ(unusable_match_text("Helpdesk", groups),
              QString::fromStdString("'Helpdesk' matches 2 objects, so nothing was changed:\n\n  " + groups.dns[0] +
                                     "\n  " + groups.dns[1]));
    EXPECT_EQ(unusable_match_status(groups), "FAILED: name matches 2 objects");

    // A computer's common name that is another computer's account name.
    const auto renamed = make_computer(FLEET_OU, 4096, "Desk ");  // cn "Desk {name}", account "{name}$"
    // The second computer is then renamed to the first one's account name without the dollar. The
    // first has "Desk " in its common name, so the two do not collide in the same OU.
    const auto other = make_computer(FLEET_OU, 4096);
    ASSERT_TRUE(conn->modify_dn(other.dn, "CN=" + renamed.name, FLEET_OU)) << conn->result_text();
    const NameMatch computers = session.computer_dn(*conn, renamed.name);
    // One name, two computers: the first matches by its account name, the second by its common
    // name. Neither may be preferred silently.
    EXPECT_EQ(computers.dns.size(), 2u);
    EXPECT_EQ(computers.unique(), std::nullopt);
}

TEST_F(SessionTest, BrokenConnectionRaisesFromEveryResolver) {
    // The relay cuts the connection at a chunk above 4000 bytes. The 6000-character name below
    // makes the request larger than that, while a lookup of PC01 stays well under it.
    LoopbackRelay proxy(DcEnv::get().host, 389, cut_chunks_above(4000));
    const DirectorySession relayed(dc_settings(proxy.address()));
    const std::string long_name(6000, 'Q');
    using Resolver = NameMatch (DirectorySession::*)(DirectoryConnection&, const std::string&) const;
    for (Resolver resolve : {&DirectorySession::user_dn, &DirectorySession::group_dn, &DirectorySession::computer_dn}) {
        // Each resolver gets a new connection, since the one before it was left broken.
        auto conn = relayed.connect(Security::Plain);
        // PC01 is a computer, so only computer_dn finds it. The lookup also proves that the
        // connection worked before the cut.
        EXPECT_EQ((relayed.*resolve)(*conn, "PC01").unique().has_value(), resolve == &DirectorySession::computer_dn);
        try {
            (relayed.*resolve)(*conn, long_name);
            ADD_FAILURE() << "no error from a cut connection";
        } catch (const DirectoryError& e) {
            EXPECT_NE(std::string(e.what()).find("Can't contact LDAP server"), std::string::npos) << e.what();
        }
        // The connection stays unusable.
        EXPECT_THROW((relayed.*resolve)(*conn, "jdoe"), DirectoryError);
    }
    // One cut for each of the three resolvers; the later short request on a broken connection adds
    // none.
    EXPECT_EQ(proxy.cuts(), 3);
}
