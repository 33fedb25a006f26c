// The bulk runs without any window: one status per listed name in list order,
// the progress reported after each name, and a connection that breaks partway.
#include "directory/bulk_runner.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "support/bulk_results.h"
#include "support/loopback_relay.h"
#include "support/operations_fixture.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

class BulkRunnerTest : public OperationsDcTest {
protected:
    DirectorySession session{dc_settings()};
    std::vector<size_t> progress;
    BulkProgressCallback note_progress = [this](size_t done) { progress.push_back(done); };

    // `n` new users: their names as a list holds them, and their DNs.
    struct Users {
        std::vector<QString> names;
        std::vector<std::string> dns;
    };
    Users make_users(int n, const std::string& prefix) {
        Users users;
        for (int i = 0; i < n; ++i) {
            const std::string name = unique_name(prefix);
            users.dns.push_back(make_user(name));
            users.names.push_back(QString::fromStdString(name));
        }
        return users;
    }

    static std::vector<size_t> one_to(size_t n) {
        std::vector<size_t> v;
        for (size_t i = 1; i <= n; ++i) v.push_back(i);
        return v;
    }
};

QString q(const std::string& s) { return QString::fromStdString(s); }

bool matches(const QString& text, const char* pattern) { return QRegularExpression(pattern).match(text).hasMatch(); }

std::vector<std::string> sorted(std::vector<std::string> values) {
    std::sort(values.begin(), values.end());
    return values;
}

}  // namespace

TEST(BulkResults, SucceededCountCountsOnlyTheSuccessWords) {
    struct Case {
        std::vector<QString> statuses;
        int succeeded;
    } cases[] = {
        {{}, 0},
        {{"MOVED", "DELETED", "ADDED", "REMOVED"}, 4},
        {{"NOT FOUND", "FAILED: noSuchObject (32)", "ERROR: Can't contact LDAP server"}, 0},
        {{"moved", "Added", " MOVED"}, 0},  // exact word, from the first character
        {{"FAILED: MOVED", "ERROR: ADDED"}, 0},
        {{"ADDED", "NOT FOUND", "ADDED", "FAILED: x"}, 2},
    };
    for (const auto& c : cases) {
        std::vector<BulkResult> results;
        for (const auto& s : c.statuses) results.push_back({"n", s});
        EXPECT_EQ(succeeded_count(results), c.succeeded) << c.statuses.size();
    }
}

TEST(BulkResults, AllFailedGivesEveryNameTheError) {
    const std::vector<QString> names = {"a", "b", "a"};
    const auto results = all_failed(names, DirectoryError("Can't contact LDAP server"));
    EXPECT_EQ(names_of(results), names);
    EXPECT_EQ(statuses_of(results), std::vector<QString>(3, "ERROR: Can't contact LDAP server"));
    EXPECT_TRUE(all_failed({}, std::runtime_error("x")).empty());
}

TEST_F(BulkRunnerTest, GroupMembershipAddThenRemove) {
    const std::string a = unique_name("ba"), b = unique_name("bb"), c = unique_name("bc");
    const std::string a_dn = make_user(a), b_dn = make_user(b);
    make_user(c);
    const std::string group_dn = make_group(unique_name("bgrp"), {b_dn});
    auto conn = session.connect(Security::Plain);

    // b is a member already; a is listed twice as typed in two letter cases.
    const std::vector<QString> add_names = {q(a), "no-such-user", q(b), q(a).toUpper()};
    const auto added = bulk_change_group_membership(session, *conn, add_names, group_dn, true, note_progress);
    ASSERT_EQ(added.size(), 4u);
    EXPECT_EQ(names_of(added), add_names);
    EXPECT_EQ(added[0].status, "ADDED");
    EXPECT_EQ(added[1].status, "NOT FOUND");
    EXPECT_TRUE(matches(added[2].status, "^FAILED: (attributeOrValueExists \\(20\\)|entryAlreadyExists \\(68\\))"))
        << added[2].status.toStdString();
    EXPECT_TRUE(matches(added[3].status, "^FAILED: \\w+ \\(\\d+\\)")) << added[3].status.toStdString();
    EXPECT_EQ(progress, one_to(4));
    EXPECT_EQ(succeeded_count(added), 1);
    EXPECT_EQ(members(group_dn), (std::vector<std::string>{std::min(a_dn, b_dn), std::max(a_dn, b_dn)}));

    progress.clear();
    const std::vector<QString> remove_names = {q(b), q(c), q(a)};
    const auto removed = bulk_change_group_membership(session, *conn, remove_names, group_dn, false, note_progress);
    EXPECT_EQ(names_of(removed), remove_names);
    ASSERT_EQ(removed.size(), 3u);
    EXPECT_EQ(removed[0].status, "REMOVED");
    EXPECT_TRUE(matches(removed[1].status, "^FAILED: \\w+ \\(\\d+\\)")) << removed[1].status.toStdString();
    EXPECT_EQ(removed[2].status, "REMOVED");
    EXPECT_EQ(progress, one_to(3));
    EXPECT_EQ(succeeded_count(removed), 2);
    EXPECT_TRUE(members(group_dn).empty());
}

TEST_F(BulkRunnerTest, MoveComputersMixedAndRefused) {
    const auto a = make_computer();
    const auto b = make_computer("OU=Branch,DC=example,DC=com");
    const auto c = make_computer();
    auto conn = session.connect(Security::Plain);
    const QString lab = q(LAB_OU);

    const std::vector<QString> names = {q(a.name) + "$", "PC-NOT-THERE", q(b.name)};
    const auto moved = bulk_move_computers(session, *conn, names, lab, note_progress);
    EXPECT_EQ(names_of(moved), names);
    EXPECT_EQ(statuses_of(moved), (std::vector<QString>{"MOVED", "NOT FOUND", "MOVED"}));
    EXPECT_EQ(progress, one_to(3));
    EXPECT_EQ(succeeded_count(moved), 2);
    EXPECT_TRUE(exists("CN=" + a.name + "," + LAB_OU));
    EXPECT_TRUE(exists("CN=" + b.name + "," + LAB_OU));

    // Into an OU that does not exist: the server's result for each name.
    const auto refused = bulk_move_computers(session, *conn, {q(c.name)}, "OU=Missing," + q(FLEET_OU));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_TRUE(matches(refused[0].status, "^FAILED: \\w+ \\(\\d+\\)")) << refused[0].status.toStdString();
    EXPECT_EQ(refused[0].status, "FAILED: " + q(conn->result_text()));
    EXPECT_EQ(succeeded_count(refused), 0);
    EXPECT_TRUE(exists(c.dn));
}

TEST_F(BulkRunnerTest, NamesOfSeveralObjectsAndRefusedSearchesAreNotWritten) {
    // "{b}" is the common name of one computer and the account name of another.
    const auto a = make_computer();
    const auto b = make_computer(FLEET_OU, 4096, "Desk ");
    const auto twin = make_computer(FLEET_OU, 4096);
    const std::string twin_dn_renamed = "CN=" + b.name + "," + FLEET_OU;
    ASSERT_TRUE(admin->modify_dn(twin.dn, "CN=" + b.name, FLEET_OU)) << admin->result_text();
    auto conn = session.connect(Security::Plain);
    const std::vector<QString> names = {q(b.name), q(a.name)};
    const auto deleted = bulk_delete_computers(session, *conn, names, note_progress);
    EXPECT_EQ(statuses_of(deleted), (std::vector<QString>{"FAILED: name matches 2 objects", "DELETED"}));
    EXPECT_TRUE(exists(b.dn));
    EXPECT_TRUE(exists(twin_dn_renamed));
    EXPECT_EQ(progress, one_to(2));

    // A Base DN that does not exist: the server refuses each user search, and says why.
    const std::string u = unique_name("br");
    make_user(u);
    const std::string group_dn = make_group(unique_name("brgrp"));
    const DirectorySession nowhere(dc_settings({}, "OU=Nowhere,DC=example,DC=com"));
    const auto added = bulk_change_group_membership(nowhere, *conn, {q(u), "jdoe"}, group_dn, true);
    ASSERT_EQ(added.size(), 2u);
    for (const auto& r : added) EXPECT_TRUE(r.status.startsWith("FAILED: noSuchObject (32)")) << r.status.toStdString();
    EXPECT_TRUE(members(group_dn).empty());
}

TEST_F(BulkRunnerTest, DeleteComputersMixed) {
    const auto a = make_computer();
    auto conn = session.connect(Security::Plain);
    const std::vector<QString> names = {"FLEET-PARENT", q(a.name), "PC-NOT-THERE", q(a.name) + "$"};
    const auto deleted = bulk_delete_computers(session, *conn, names, note_progress);
    ASSERT_EQ(deleted.size(), 4u);
    EXPECT_EQ(names_of(deleted), names);
    EXPECT_TRUE(deleted[0].status.startsWith("FAILED: notAllowedOnNonLeaf (66)")) << deleted[0].status.toStdString();
    EXPECT_EQ(deleted[1].status, "DELETED");
    EXPECT_EQ(deleted[2].status, "NOT FOUND");
    EXPECT_EQ(deleted[3].status, "NOT FOUND");  // already gone
    EXPECT_EQ(progress, one_to(4));
    EXPECT_EQ(succeeded_count(deleted), 1);
    EXPECT_FALSE(exists(a.dn));
    EXPECT_TRUE(exists("CN=Child SCP,CN=FLEET-PARENT," + FLEET_OU));
}

TEST_F(BulkRunnerTest, EmptyListRunsNothing) {
    auto conn = session.connect(Security::Plain);
    const int searches = conn->search_count();
    EXPECT_TRUE(bulk_delete_computers(session, *conn, {}, note_progress).empty());
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(conn->search_count(), searches);
}

// A client error in the write marks that name only; one raised by a lookup
// marks that name and every later one, with no further request.
TEST_F(BulkRunnerTest, RunBulkTellsWriteErrorsFromLookupErrors) {
    auto conn = session.connect(Security::Plain);
    std::vector<std::string> written;
    const BulkStep step{[](const std::string& name) -> NameMatch {
                            if (name == "lookup-breaks") throw DirectoryError("lookup broke");
                            if (name == "missing") return {};
                            if (name == "twice") return {{"dn-a", "dn-b"}, std::nullopt};
                            if (name == "search-refused") return {{}, "busy (51): try later"};
                            return {{"dn-of-" + name}, std::nullopt};
                        },
                        [&](const std::string& dn) {
                            written.push_back(dn);
                            if (dn == "dn-of-write-breaks") throw DirectoryError("write broke");
                            return dn != "dn-of-refused";
                        },
                        "DONE"};
    const std::vector<QString> names = {
        "one", "write-breaks", "missing", "refused", "twice", "search-refused", "lookup-breaks", "two", "three"};
    const auto results = run_bulk(*conn, names, step, note_progress);
    EXPECT_EQ(names_of(results), names);
    // A name of several objects and a refused search write nothing.
    EXPECT_EQ(statuses_of(results),
              (std::vector<QString>{"DONE", "ERROR: write broke", "NOT FOUND", "FAILED: " + q(conn->result_text()),
                                    "FAILED: name matches 2 objects", "FAILED: busy (51): try later",
                                    "ERROR: lookup broke", "ERROR: lookup broke", "ERROR: lookup broke"}));
    EXPECT_EQ(written, (std::vector<std::string>{"dn-of-one", "dn-of-write-breaks", "dn-of-refused"}));
    EXPECT_EQ(progress, one_to(6));
    EXPECT_EQ(succeeded_count(results), 0);  // "DONE" is no success word
}

// The connection cut partway through a real run (the relay drops it at the
// request for the very long name): the names before it keep their real
// statuses, that name and every later one get "ERROR: {client's text}".
TEST_F(BulkRunnerTest, ConnectionCutPartwayMarksTheRemainingNames) {
    LoopbackRelay proxy(DcEnv::get().host, 389, cut_chunks_above(4000));
    const DirectorySession relayed(dc_settings(proxy.address()));
    const auto a = make_computer();
    const auto b = make_computer();
    const auto c = make_computer();
    const std::string d = unique_name("bd"), e = unique_name("be");
    const std::string d_dn = make_user(d), e_dn = make_user(e);
    const std::string group_dn = make_group(unique_name("bcut"));
    const QString long_name(6000, 'Z');
    const QString lab = q(LAB_OU);
    // Small batches, so that the cut falls between two of them: the names of
    // the batches before it are done, those of the batch it cuts are not.
    const BatchSizes two_per_search{2, 1, 32};
    const BatchSizes one_at_a_time{1, 1, 1};

    struct Case {
        const char* what;
        std::function<std::vector<BulkResult>(DirectoryConnection&, const std::vector<QString>&)> run;
        std::vector<QString> names;
        std::vector<QString> before_cut;  // statuses of the names before the long one
    } cases[] = {
        {"move",
         [&](auto& conn, const auto& names) {
             return bulk_move_computers(relayed, conn, names, lab, note_progress, nullptr, two_per_search);
         },
         {q(a.name), "PC-NOT-THERE", long_name, q(b.name), q(c.name) + "$"},
         {"MOVED", "NOT FOUND"}},
        {"delete",
         [&](auto& conn, const auto& names) {
             return bulk_delete_computers(relayed, conn, names, note_progress, nullptr, two_per_search);
         },
         {q(b.name), "FLEET-PARENT", long_name, q(c.name)},
         {"DELETED", "FAILED: notAllowedOnNonLeaf (66)"}},
        {"add to group",
         [&](auto& conn, const auto& names) {
             return bulk_change_group_membership(relayed, conn, names, group_dn, true, note_progress, nullptr,
                                                 one_at_a_time);
         },
         {q(d), long_name, q(e)},
         {"ADDED"}},
    };
    int cuts = 0;
    for (const auto& cs : cases) {
        progress.clear();
        auto conn = relayed.connect(Security::Plain);
        const auto results = cs.run(*conn, cs.names);
        ++cuts;
        EXPECT_EQ(proxy.cuts(), cuts) << cs.what;
        ASSERT_EQ(results.size(), cs.names.size()) << cs.what;
        EXPECT_EQ(names_of(results), cs.names) << cs.what;
        const size_t cut_at = cs.before_cut.size();
        for (size_t i = 0; i < cut_at; ++i)
            EXPECT_TRUE(results[i].status.startsWith(cs.before_cut[i]))
                << cs.what << " " << i << ": " << results[i].status.toStdString();
        const QString error = results[cut_at].status;
        EXPECT_TRUE(error.startsWith("ERROR: ")) << cs.what << ": " << error.left(200).toStdString();
        EXPECT_TRUE(error.contains("Can't contact LDAP server")) << cs.what << ": " << error.left(200).toStdString();
        for (size_t i = cut_at; i < results.size(); ++i) EXPECT_EQ(results[i].status, error) << cs.what << " " << i;
        // Progress is told for each name finished before the cut.
        EXPECT_EQ(progress, one_to(cut_at)) << cs.what;
    }
    // What came before the cut was done; nothing after it.
    EXPECT_TRUE(exists("CN=" + a.name + "," + LAB_OU));
    EXPECT_FALSE(exists(b.dn));
    EXPECT_TRUE(exists(c.dn));
    EXPECT_EQ(members(group_dn), std::vector<std::string>{d_dn});
    EXPECT_TRUE(proxy.wait_all_closed());
}

// Writes whose answers were lost: the relay hands a member modify (or the
// third of the moves or deletes in flight) to the DC, which carries it out,
// and cuts the connection before the answer comes back. Those names are read
// back over a new connection and get the status of a write that succeeded;
// when no new connection can be opened they read "UNKNOWN: sent, no answer
// ({e})". Names never sent keep "ERROR: {e}" either way.
TEST_F(BulkRunnerTest, WritesWhoseAnswersWereLostAreReadBack) {
    const QString lab = q(LAB_OU);
    // Two members per modify: the first modify is the one cut, the third name is never sent.
    const BatchSizes two_per_modify{100, 2, 32};
    // Three writes in flight: the fourth waits for the first answer, which never comes.
    const BatchSizes three_in_flight{100, 1000, 3};

    struct Run {
        std::vector<QString> names;
        std::string marker;  // in the request that is cut
        std::function<std::vector<BulkResult>(const DirectorySession&, DirectoryConnection&)> run;
        std::function<bool(size_t)> carried_out;  // the i-th name's write, as the directory shows it
    };
    struct Case {
        const char* what;
        std::function<Run()> prepare;
        QString done;
        size_t cut_from, sent;  // the names of the request cut after: [cut_from, sent); later ones are not sent
    } cases[] = {
        {"add to group",
         [&] {
             const std::string a = unique_name("la"), b = unique_name("lb"), c = unique_name("lc");
             const std::string a_dn = make_user(a), b_dn = make_user(b), c_dn = make_user(c);
             const std::string group = unique_name("lgrp"), group_dn = make_group(group);
             return Run{{q(a), q(b), q(c)},
                        "CN=" + group + ",",
                        [=](const DirectorySession& s, DirectoryConnection& conn) {
                            return bulk_change_group_membership(s, conn, {q(a), q(b), q(c)}, group_dn, true, {},
                                                                nullptr, two_per_modify);
                        },
                        [=, this](size_t i) {
                            const auto now = members(group_dn);
                            return std::count(now.begin(), now.end(), std::vector{a_dn, b_dn, c_dn}[i]) == 1;
                        }};
         },
         "ADDED", 0, 2},
        {"remove from group",
         [&] {
             const std::string a = unique_name("la"), b = unique_name("lb"), c = unique_name("lc");
             const std::string a_dn = make_user(a), b_dn = make_user(b), c_dn = make_user(c);
             const std::string group = unique_name("lgrp"), group_dn = make_group(group, {a_dn, b_dn, c_dn});
             return Run{{q(a), q(b), q(c)},
                        "CN=" + group + ",",
                        [=](const DirectorySession& s, DirectoryConnection& conn) {
                            return bulk_change_group_membership(s, conn, {q(a), q(b), q(c)}, group_dn, false, {},
                                                                nullptr, two_per_modify);
                        },
                        [=, this](size_t i) {
                            const auto now = members(group_dn);
                            return std::count(now.begin(), now.end(), std::vector{a_dn, b_dn, c_dn}[i]) == 0;
                        }};
         },
         "REMOVED", 0, 2},
        // Two names per search and per modify: the search for the next
        // names goes out while the first modify is on its way; those names
        // are found but never written.
        {"add to group, later names looked up meanwhile",
         [&] {
             const auto [names, dns] = make_users(5, "lh");
             const std::string group = unique_name("lgrp"), group_dn = make_group(group);
             return Run{names, "CN=" + group + ",",
                        [=](const DirectorySession& s, DirectoryConnection& conn) {
                            return bulk_change_group_membership(s, conn, names, group_dn, true, {}, nullptr,
                                                                BatchSizes{2, 2, 32});
                        },
                        [=, this](size_t i) {
                            const auto now = members(group_dn);
                            return std::count(now.begin(), now.end(), dns[i]) == 1;
                        }};
         },
         "ADDED", 0, 2},
        {"delete",
         [&] {
             std::vector<Computer> fleet;
             std::vector<QString> names;
             for (int i = 0; i < 5; ++i) {
                 fleet.push_back(make_computer());
                 names.push_back(q(fleet.back().name));
             }
             return Run{names, "CN=" + fleet[2].name + ",OU=Fleet",
                        [=](const DirectorySession& s, DirectoryConnection& conn) {
                            return bulk_delete_computers(s, conn, names, {}, nullptr, three_in_flight);
                        },
                        [=, this](size_t i) { return !exists(fleet[i].dn); }};
         },
         "DELETED", 2, 3},
        {"move",
         [&] {
             std::vector<Computer> fleet;
             std::vector<QString> names;
             for (int i = 0; i < 5; ++i) {
                 fleet.push_back(make_computer());
                 names.push_back(q(fleet.back().name));
             }
             return Run{
                 names, "CN=" + fleet[2].name + ",OU=Fleet",
                 [=](const DirectorySession& s, DirectoryConnection& conn) {
                     return bulk_move_computers(s, conn, names, lab, {}, nullptr, three_in_flight);
                 },
                 [=, this](size_t i) { return !exists(fleet[i].dn) && exists("CN=" + fleet[i].name + "," + LAB_OU); }};
         },
         "MOVED", 2, 3},
    };
    for (const auto& cs : cases) {
        for (const bool reachable : {true, false}) {
            const std::string what = std::string(cs.what) + (reachable ? ", read back" : ", no new connection");
            const Run run = cs.prepare();
            LoopbackRelay proxy(DcEnv::get().host, 389, RelayTls::in_folder(DcEnv::get().tls_dir()),
                                once(pass_then_cut_when_sent(run.marker)));
            if (!reachable) proxy.refuse_after_cut();
            const DirectorySession relayed(dc_settings(proxy.address()));
            auto conn = relayed.connect(Security::Plain);
            const auto results = run.run(relayed, *conn);
            EXPECT_EQ(proxy.cuts(), 1) << what;
            ASSERT_EQ(names_of(results), run.names) << what;

            // The client's text, from the last name, never sent (or, with no
            // new connection, perhaps sent just before the client saw the cut).
            QString error = results.back().status;
            const QString unknown_prefix = "UNKNOWN: sent, no answer (";
            if (error.startsWith("ERROR: ")) error = error.mid(QString("ERROR: ").size());
            else if (!reachable && error.startsWith(unknown_prefix) && error.endsWith(")"))
                error = error.mid(unknown_prefix.size()).chopped(1);
            EXPECT_TRUE(error.contains("Can't contact LDAP server")) << what << ": " << error.toStdString();
            const QString unknown = unknown_prefix + error + ")";
            for (size_t i = 0; i < run.names.size(); ++i) {
                const QString& status = results[i].status;
                // The directory shows the write done exactly for the names sent before the cut.
                EXPECT_EQ(run.carried_out(i), i < cs.sent) << what << " " << i;
                const QString outcome = i < cs.sent ? cs.done : "ERROR: " + error;
                if (reachable) EXPECT_EQ(status, outcome) << what << " " << i;
                else if (i >= cs.cut_from && i < cs.sent) EXPECT_EQ(status, unknown) << what << " " << i;
                else
                    EXPECT_TRUE(status == outcome || status == unknown)
                        << what << " " << i << ": " << status.toStdString();
            }
            // Answers that did come, and names read back, count as done.
            if (reachable) EXPECT_EQ(succeeded_count(results), static_cast<int>(cs.sent)) << what;
            if (reachable) EXPECT_EQ(proxy.refused_connections(), 0) << what;
            else EXPECT_GE(proxy.refused_connections(), 1) << what;
            EXPECT_TRUE(proxy.wait_all_closed()) << what;
        }
    }
}

// A server that takes a bulk run's request and never answers it: the run
// ends within the operation timeout instead of waiting, the connection is
// given up, and no name reads as done. A member modify left unanswered is
// read back over a new connection (which the relay lets through): not
// carried out, its names get the timeout's error, as does every name after.
// A look-up left unanswered writes nothing at all.
TEST_F(BulkRunnerTest, ARequestLeftUnansweredEndsTheRunWithinTheOperationTimeout) {
    struct Case {
        const char* what;
        bool add;
        bool swallow_modify;  // else the look-up of the names
    } cases[] = {{"add, modify unanswered", true, true},
                 {"remove, modify unanswered", false, true},
                 {"add, look-up unanswered", true, false}};
    for (const auto& cs : cases) {
        const auto [names, dns] = make_users(3, "sw");
        const std::string group = unique_name("sgrp");
        const std::string group_dn = cs.add ? make_group(group) : make_group(group, dns);
        // The modify names the group; the look-up names the first user.
        const std::string marker = cs.swallow_modify ? "CN=" + group + "," : names[0].toStdString();
        LoopbackRelay proxy(DcEnv::get().host, 389, RelayTls::in_folder(DcEnv::get().tls_dir()),
                            once([marker](std::string_view, std::string_view sent) {
                                return sent.find(marker) != std::string_view::npos ? RelayAction::Swallow
                                                                                   : RelayAction::Pass;
                            }));
        ConnectionSettings settings = dc_settings(proxy.address());
        settings.options.operation_timeout_seconds = 1;
        const DirectorySession relayed(settings);
        auto conn = relayed.connect(Security::Plain);
        // Two members per modify: the third name is never sent.
        const auto results = bulk_change_group_membership(relayed, *conn, names, group_dn, cs.add, note_progress,
                                                          nullptr, BatchSizes{100, 2, 32});
        const QString error = "ERROR: No answer from the domain controller " + q(proxy.address()) +
                              " within 1 second; the request was given up.";
        EXPECT_EQ(names_of(results), names) << cs.what;
        EXPECT_EQ(statuses_of(results), std::vector<QString>(3, error)) << cs.what;
        EXPECT_EQ(succeeded_count(results), 0) << cs.what;
        // The group is as it was.
        EXPECT_EQ(sorted(members(group_dn)), cs.add ? std::vector<std::string>{} : sorted(dns)) << cs.what;
        // The given-up connection answers at once with the same error.
        EXPECT_THROW(conn->search(group_dn, "(objectClass=group)", {"cn"}, std::nullopt, true), DirectoryError)
            << cs.what;
        progress.clear();
    }
}

// Cancelled while a member modify is on its way, with the search for the
// next names sent behind it: the modify's names are written and reported
// ADDED; the names that search finds are not written, and they and every
// later name are CANCELLED and left out of the group.
TEST_F(BulkRunnerTest, CancelWhileAModifyIsOnItsWayReportsWhatWasWritten) {
    const auto [names, dns] = make_users(7, "ch");
    const std::string group = unique_name("cgrp"), group_dn = make_group(group);
    std::atomic<bool> cancelled{false};
    std::atomic<int> modifies{0};
    // The operator's Cancel comes as the first modify reaches the server.
    LoopbackRelay proxy(DcEnv::get().host, 389, RelayTls::in_folder(DcEnv::get().tls_dir()),
                        [&](std::string_view chunk, std::string_view) {
                            if (chunk.find("CN=" + group + ",") != std::string_view::npos) {
                                ++modifies;
                                cancelled = true;
                            }
                            return RelayAction::Pass;
                        });
    const DirectorySession relayed(dc_settings(proxy.address()));
    auto conn = relayed.connect(Security::Plain);
    const auto results = bulk_change_group_membership(relayed, *conn, names, group_dn, true, note_progress, &cancelled,
                                                      BatchSizes{2, 2, 32});
    EXPECT_EQ(names_of(results), names);
    EXPECT_EQ(statuses_of(results), (std::vector<QString>{"ADDED", "ADDED", "CANCELLED", "CANCELLED", "CANCELLED",
                                                          "CANCELLED", "CANCELLED"}));
    EXPECT_EQ(modifies, 1);
    EXPECT_EQ(sorted(members(group_dn)), sorted({dns[0], dns[1]}));
    EXPECT_EQ(progress, one_to(2));
    // The connection is still good for the next operation.
    EXPECT_TRUE(conn->search(group_dn, "(objectClass=group)", {"cn"}, std::nullopt, true)) << conn->result_text();
}

// Cancelled between two searches, before any member was written: the
// members found before the Cancel are written (as the batches before it
// always were), the names never looked up are CANCELLED and left alone.
TEST_F(BulkRunnerTest, CancelBetweenSearchesWritesWhatWasFoundBefore) {
    std::vector<std::string> users, dns;
    for (int i = 0; i < 4; ++i) {
        users.push_back(unique_name("cb"));
        dns.push_back(make_user(users.back()));
    }
    const std::string group_dn = make_group(unique_name("cbgrp"));
    // Three names per search and a hundred per modify: nothing is written until the searches end.
    const std::vector<QString> names = {q(users[0]), "no-such-user", q(users[1]), q(users[2]), q(users[3])};
    std::atomic<bool> cancelled{false};
    const BulkProgressCallback cancel_at_first = [&](size_t done) {
        progress.push_back(done);
        cancelled = true;
    };
    auto conn = session.connect(Security::Plain);
    const auto results = bulk_change_group_membership(session, *conn, names, group_dn, true, cancel_at_first,
                                                      &cancelled, BatchSizes{3, 100, 32});
    EXPECT_EQ(names_of(results), names);
    EXPECT_EQ(statuses_of(results), (std::vector<QString>{"ADDED", "NOT FOUND", "ADDED", "CANCELLED", "CANCELLED"}));
    EXPECT_EQ(sorted(members(group_dn)), sorted({dns[0], dns[1]}));
    EXPECT_EQ(progress, one_to(3));
}

// Cancelled after the first name, with one name per request: that one is
// done, the rest are marked and left untouched.
TEST_F(BulkRunnerTest, CancelStopsAfterTheNameInHand) {
    const auto a = make_computer();
    const auto b = make_computer();
    auto conn = session.connect(Security::Plain);
    std::atomic<bool> cancelled{false};
    const BulkProgressCallback cancel_after_first = [&](size_t done) {
        progress.push_back(done);
        cancelled = true;
    };
    const std::vector<QString> names = {q(a.name), q(b.name), "PC-NOT-THERE"};
    const auto moved =
        bulk_move_computers(session, *conn, names, q(LAB_OU), cancel_after_first, &cancelled, BatchSizes{1, 1, 1});
    EXPECT_EQ(names_of(moved), names);
    EXPECT_EQ(statuses_of(moved), (std::vector<QString>{"MOVED", "CANCELLED", "CANCELLED"}));
    EXPECT_EQ(progress, one_to(1));
    EXPECT_EQ(succeeded_count(moved), 1);
    EXPECT_TRUE(exists(b.dn));
}

TEST_F(BulkRunnerTest, MoveChecksEachComputersPlaceAndWritesToTheDnChecked) {
    const auto inside = make_computer(FLEET_OU);
    const auto outside = make_computer("OU=Branch,DC=example,DC=com");
    const auto later = make_computer(FLEET_OU);
    const auto last = make_computer(FLEET_OU);
    auto conn = session.connect(Security::Plain);
    std::vector<std::string> checked;
    const PlaceCheck check = [&](const std::string& dn) -> std::optional<QString> {
        checked.push_back(dn);
        if (dn.find(",OU=Branch,") != std::string::npos) return "'" + q(dn) + "' is outside.";
        return std::nullopt;
    };
    // One write in flight: once the first answer is in, another administrator
    // moves `later` away before its write, already checked, is sent.
    BulkProgressCallback move_away = [&](size_t done) {
        if (done == 1) EXPECT_TRUE(admin->modify_dn(later.dn, "CN=" + later.name, "OU=Branch,DC=example,DC=com"));
    };
    const std::vector<QString> names = {q(inside.name), q(outside.name), q(later.name), q(last.name)};
    const auto results =
        bulk_move_computers(session, *conn, names, q(LAB_OU), move_away, nullptr, BatchSizes{10, 10, 1}, check);
    EXPECT_EQ(names_of(results), names);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].status, "MOVED");
    EXPECT_EQ(results[1].status, "FAILED: '" + q(outside.dn) + "' is outside.");
    EXPECT_TRUE(results[2].status.startsWith("FAILED: noSuchObject (32)")) << results[2].status.toStdString();
    EXPECT_EQ(results[3].status, "MOVED");
    EXPECT_EQ(checked, (std::vector<std::string>{inside.dn, outside.dn, later.dn, last.dn}));
    EXPECT_TRUE(exists(outside.dn));                                           // nothing written for the refused name
    EXPECT_TRUE(exists("CN=" + later.name + ",OU=Branch,DC=example,DC=com"));  // left where it was put
    EXPECT_FALSE(exists("CN=" + later.name + "," + LAB_OU));
    EXPECT_TRUE(exists("CN=" + last.name + "," + LAB_OU));

    // A delete checks nothing.
    const auto gone = bulk_delete_computers(session, *conn, {q(outside.name)});
    EXPECT_EQ(statuses_of(gone), std::vector<QString>{"DELETED"});
}
