// Bulk runs find their names in batches, write group members in batched
// modifies and send moves without waiting for each answer. Whatever the batch
// sizes, every name must end with exactly the status that handling the names
// one at a time gives; these tests run both ways on the same list and compare.
#include <gtest/gtest.h>

#include "directory/bulk_runner.h"
#include "directory/dn.h"
#include "support/bulk_results.h"
#include "support/loopback_relay.h"
#include "support/operations_fixture.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The default sizes, sizes small enough that a short list spans several
// searches, modifies and pipelines, and small searches whose names one
// modify gathers up (a refused one among them splits it).
const std::pair<const char*, BatchSizes> SIZES[] = {
    {"default sizes", BatchSizes{}},
    {"small batches", BatchSizes{2, 3, 2}},
    {"small searches, one modify", BatchSizes{2, 100, 32}},
};

class BulkBatchingTest : public OperationsDcTest {
protected:
    DirectorySession session{dc_settings()};

    // The reference: one search and one modify per name, in list order.
    std::vector<BulkResult> membership_one_at_a_time(const DirectorySession& s, DirectoryConnection& conn,
                                                     const std::vector<QString>& names, const std::string& group_dn,
                                                     bool add) {
        const BulkStep step{[&](const std::string& name) { return s.user_dn(conn, name); },
                            [&](const std::string& dn) {
                                return conn.modify(group_dn, {{add ? ModOp::Add : ModOp::Delete, "member", {dn}}});
                            },
                            add ? "ADDED" : "REMOVED"};
        return run_bulk(conn, names, step);
    }

    std::vector<BulkResult> moves_one_at_a_time(DirectoryConnection& conn, const std::vector<QString>& names,
                                                const std::string& superior) {
        const BulkStep step{[&](const std::string& name) { return session.computer_dn(conn, name); },
                            [&](const std::string& dn) { return conn.modify_dn(dn, first_rdn(dn), superior); },
                            "MOVED"};
        return run_bulk(conn, names, step);
    }

    void set_members(const std::string& group_dn, const std::vector<std::string>& dns) {
        ASSERT_TRUE(
            admin->modify(group_dn, {{ModOp::Replace, "member", std::vector<WriteValue>(dns.begin(), dns.end())}}))
            << admin->result_text();
    }
};

}  // namespace

// Already members, unknown names, a name given twice (and once more in other
// letter cases), names with spaces; then the same for a removal.
TEST_F(BulkBatchingTest, MembershipStatusesEqualThoseOfOneNameAtATime) {
    const std::string a = unique_name("ma"), b = unique_name("mb"), c = unique_name("mc"), d = unique_name("md"),
                      e = unique_name("me");
    const std::string a_dn = make_user(a), b_dn = make_user(b), c_dn = make_user(c), d_dn = make_user(d);
    make_user(e);
    const std::string group_dn = make_group(unique_name("mgrp"));
    auto conn = session.connect(Security::Plain);
    const DirectorySession nowhere(dc_settings({}, "OU=Nowhere,DC=example,DC=com"));

    struct Case {
        const char* what;
        const DirectorySession& session;
        bool add;
        std::vector<std::string> members_before;
        std::vector<QString> names;
    } cases[] = {
        {"add",
         session,
         true,
         {b_dn},
         {q(a), "no-such-user", q(b), q(c), q(a).toUpper(), "  " + q(d), "two words", q(e), q(c), q(d)}},
        {"remove",
         session,
         false,
         {a_dn, c_dn, d_dn},
         {q(a), q(b), "no-such-user", q(a), q(c).toUpper(), q(e), q(d) + " "}},
        {"refused searches", nowhere, true, {}, {q(a), "jdoe", q(b)}},
    };
    for (const auto& cs : cases) {
        set_members(group_dn, cs.members_before);
        const auto reference = membership_one_at_a_time(cs.session, *conn, cs.names, group_dn, cs.add);
        const auto members_after = members(group_dn);
        for (const auto& [label, sizes] : SIZES) {
            set_members(group_dn, cs.members_before);
            std::vector<size_t> progress;
            const auto batched = bulk_change_group_membership(
                cs.session, *conn, cs.names, group_dn, cs.add, [&](size_t done) { progress.push_back(done); }, nullptr,
                sizes);
            EXPECT_EQ(names_of(batched), cs.names) << cs.what << ", " << label;
            EXPECT_EQ(statuses_of(batched), statuses_of(reference)) << cs.what << ", " << label;
            EXPECT_EQ(members(group_dn), members_after) << cs.what << ", " << label;
            ASSERT_FALSE(progress.empty()) << cs.what;
            EXPECT_EQ(progress.back(), cs.names.size()) << cs.what << ", " << label;
        }
    }
    // The comparison would prove little if the reference did not hold every kind of status.
    set_members(group_dn, {b_dn});
    const auto added = statuses_of(membership_one_at_a_time(session, *conn, cases[0].names, group_dn, true));
    EXPECT_EQ(added[0], "ADDED");
    EXPECT_EQ(added[1], "NOT FOUND");
    EXPECT_TRUE(added[2].startsWith("FAILED: ")) << added[2].toStdString();
    EXPECT_TRUE(added[4].startsWith("FAILED: ")) << added[4].toStdString();
}

// Moves sent several at a time: a refused one (an object of that name is in
// the way), a name of two objects, a name given twice, in list order.
TEST_F(BulkBatchingTest, MoveStatusesEqualThoseOfOneNameAtATime) {
    std::vector<Computer> fleet;
    for (int i = 0; i < 5; ++i) fleet.push_back(make_computer());
    const auto& blocked = fleet[3];
    const std::string in_the_way = "CN=" + blocked.name + "," + LAB_OU;
    ASSERT_TRUE(admin->add(in_the_way, {{"objectClass", {std::string("container")}}})) << admin->result_text();
    const auto desk = make_computer(FLEET_OU, 4096, "Desk ");
    const auto twin = make_computer();
    ASSERT_TRUE(admin->modify_dn(twin.dn, "CN=" + desk.name, FLEET_OU)) << admin->result_text();

    const std::vector<QString> names = {q(fleet[0].name), "PC-NOT-THERE",   q(fleet[1].name) + "$",     q(blocked.name),
                                        q(desk.name),     q(fleet[0].name), q(fleet[2].name).toLower(), "with space",
                                        q(fleet[4].name)};
    auto put_back = [&] {
        for (const auto& c : fleet)
            if (!exists(c.dn) && c.dn != blocked.dn)
                ASSERT_TRUE(admin->modify_dn("CN=" + c.name + "," + LAB_OU, "CN=" + c.name, FLEET_OU))
                    << admin->result_text();
    };
    auto conn = session.connect(Security::Plain);
    const auto reference = moves_one_at_a_time(*conn, names, LAB_OU);
    put_back();
    for (const auto& [label, sizes] : SIZES) {
        const auto batched = bulk_move_computers(session, *conn, names, q(LAB_OU), {}, nullptr, sizes);
        EXPECT_EQ(names_of(batched), names) << label;
        EXPECT_EQ(statuses_of(batched), statuses_of(reference)) << label;
        for (size_t i : {0, 2, 6, 8}) EXPECT_EQ(batched[i].status, "MOVED") << label << " " << i;
        EXPECT_TRUE(batched[3].status.startsWith("FAILED: entryAlreadyExists (68)")) << batched[3].status.toStdString();
        EXPECT_EQ(batched[4].status, "FAILED: name matches 2 objects") << label;
        EXPECT_TRUE(exists(blocked.dn)) << label;
        EXPECT_TRUE(exists("CN=" + fleet[4].name + "," + LAB_OU)) << label;
        put_back();
    }
    EXPECT_TRUE(admin->delete_entry(in_the_way)) << admin->result_text();
}

// The connection cut while several moves are on their way: every name still
// gets a row; those done before the cut (answered, or read back afterwards
// over a new connection) are MOVED, the one whose request was cut and every
// later one are not, and carry the error.
TEST_F(BulkBatchingTest, ConnectionCutAmongPipelinedMovesGivesEveryNameARow) {
    std::vector<Computer> fleet;
    for (int i = 0; i < 6; ++i) fleet.push_back(make_computer());
    // The move of the fourth computer: its DN as sent in the request (the search asked for it in lower case).
    // Once: the connection that reads the moves back afterwards passes.
    LoopbackRelay proxy(DcEnv::get().host, 389, RelayTls::in_folder(DcEnv::get().tls_dir()),
                        once(cut_when_sent("CN=" + fleet[3].name + ",OU=Fleet")));
    const DirectorySession relayed(dc_settings(proxy.address()));
    std::vector<QString> names;
    for (const auto& c : fleet) names.push_back(q(c.name));

    auto conn = relayed.connect(Security::Plain);
    const auto results = bulk_move_computers(relayed, *conn, names, q(LAB_OU));
    EXPECT_EQ(proxy.cuts(), 1);
    EXPECT_EQ(names_of(results), names);
    size_t moved = 0;
    while (moved < results.size() && results[moved].status == "MOVED") ++moved;
    EXPECT_LE(moved, 3u);
    for (size_t i = 0; i < results.size(); ++i) {
        if (i < moved) {
            EXPECT_TRUE(exists("CN=" + fleet[i].name + "," + LAB_OU)) << i;
            continue;
        }
        EXPECT_TRUE(results[i].status.startsWith("ERROR: ")) << i << ": " << results[i].status.toStdString();
        EXPECT_TRUE(results[i].status.contains("Can't contact LDAP server")) << results[i].status.toStdString();
        if (i >= 3) EXPECT_TRUE(exists(fleet[i].dn)) << i;
    }
    EXPECT_TRUE(proxy.wait_all_closed());
}

// Two computers of one cn moved into one OU in one run: the first in the
// list gets the name there and the second is refused, as one at a time. The
// second move is sent only once the first has been answered (seen at the
// relay: an answer went back between the two requests), since a server may
// carry out requests on their way in any order.
TEST_F(BulkBatchingTest, MovesToOneNewDnKeepTheListOrder) {
    const std::string branch = "OU=Branch,DC=example,DC=com";
    const auto first = make_computer(branch);
    const auto second = make_computer();
    const auto other = make_computer();
    const std::string twin = "CN=" + unique_name("Twin-");
    ASSERT_TRUE(admin->modify_dn(first.dn, twin, branch)) << admin->result_text();
    ASSERT_TRUE(admin->modify_dn(second.dn, twin, FLEET_OU)) << admin->result_text();

    // The relay's count of answers when each of the two moves reached it.
    std::atomic<int> first_sent_at{-1}, second_sent_at{-1};
    LoopbackRelay* relay = nullptr;
    LoopbackRelay proxy(DcEnv::get().host, 389, RelayTls::in_folder(DcEnv::get().tls_dir()),
                        [&](std::string_view chunk, std::string_view) {
                            if (chunk.find(twin + "," + branch) != std::string_view::npos)
                                first_sent_at = relay->answers_relayed();
                            if (chunk.find(twin + "," + FLEET_OU) != std::string_view::npos)
                                second_sent_at = relay->answers_relayed();
                            return RelayAction::Pass;
                        });
    relay = &proxy;
    const DirectorySession relayed(dc_settings(proxy.address()));
    auto conn = relayed.connect(Security::Plain);
    const std::vector<QString> names = {q(first.name), q(other.name), q(second.name)};
    const auto results = bulk_move_computers(relayed, *conn, names, q(LAB_OU));
    EXPECT_EQ(names_of(results), names);
    EXPECT_EQ(results[0].status, "MOVED");
    EXPECT_EQ(results[1].status, "MOVED");
    EXPECT_TRUE(results[2].status.startsWith("FAILED: entryAlreadyExists (68)")) << results[2].status.toStdString();
    EXPECT_TRUE(exists(twin + "," + LAB_OU));
    EXPECT_FALSE(exists(twin + "," + branch));
    EXPECT_TRUE(exists(twin + "," + FLEET_OU));
    ASSERT_GE(first_sent_at, 0);
    EXPECT_GT(second_sent_at, first_sent_at);
    // The name the first computer got: it is the first one.
    EXPECT_EQ(read_text(twin + "," + LAB_OU, "sAMAccountName"), first.name + "$");
}

// Batched lookups answer as the lookups of single names do, however the
// names are spelt and however many there are.
TEST_F(BulkBatchingTest, FindingNamesInBatchesAnswersAsSingleLookups) {
    const auto a = make_computer();
    const auto desk = make_computer(FLEET_OU, 4096, "Desk ");
    const std::string u = unique_name("fu");
    make_user(u);
    auto conn = session.connect(Security::Plain);
    const std::vector<std::string> computers = {
        a.name, a.name + "$$", "  " + a.name + "$ ", desk.name, "Desk " + desk.name, "nothing-here", "", "$", "a*",
        "(x)",  "\\"};
    const std::vector<std::string> users = {u, "  " + u, "Administrator", "ADMINISTRATOR", "nobody", "*", ""};
    for (size_t per_search : {size_t{1}, size_t{3}, NAMES_PER_SEARCH}) {
        const auto found_computers =
            find_dns_in_bulk(*conn, NameKind::Computer, session.base_dn(), computers, per_search);
        ASSERT_EQ(found_computers.size(), computers.size());
        for (size_t i = 0; i < computers.size(); ++i) {
            const auto alone = session.computer_dn(*conn, computers[i]);
            EXPECT_EQ(found_computers[i].dns, alone.dns) << per_search << " '" << computers[i] << "'";
            EXPECT_EQ(found_computers[i].refusal, alone.refusal) << per_search << " '" << computers[i] << "'";
        }
        const auto found_users = find_dns_in_bulk(*conn, NameKind::User, session.base_dn(), users, per_search);
        ASSERT_EQ(found_users.size(), users.size());
        for (size_t i = 0; i < users.size(); ++i) {
            const auto alone = session.user_dn(*conn, users[i]);
            EXPECT_EQ(found_users[i].dns, alone.dns) << per_search << " '" << users[i] << "'";
            EXPECT_EQ(found_users[i].refusal, alone.refusal) << per_search << " '" << users[i] << "'";
        }
    }
    // A hundred names cost one search, not a hundred.
    std::vector<std::string> many(100, a.name);
    for (size_t i = 0; i < many.size(); i += 2) many[i] = "absent-" + std::to_string(i);
    const int before = conn->search_count();
    const auto found = find_dns_in_bulk(*conn, NameKind::Computer, session.base_dn(), many);
    EXPECT_EQ(conn->search_count() - before, 1);
    EXPECT_EQ(found[1].dns, std::vector<std::string>{a.dn});
    EXPECT_TRUE(found[0].not_found());
}
