// The reads behind the lookups, the locked-out report and the pickers,
// against the test domain controller and without a window: what each finds,
// and what the operator is told when the server refuses or the connection breaks.
#include "directory/directory_reads.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "directory/lookup_records.h"
#include "directory/value_format.h"
#include "support/loopback_relay.h"
#include "support/operations_fixture.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// Serves both as the root given to list_ou_dns and as the tail of the DNs expected back. Those are
// matched as whole strings, so its spelling and case must stay as the server returns them.
const std::string PICKERS_OU = "OU=Pickers,DC=example,DC=com";

class DirectoryReadsTest : public OperationsDcTest {};

// Keeps the order of the items, which lets a caller check sorting by comparing the result with a
// literal list.
template <class T>
std::vector<QString> names_of(const std::vector<T>& items) {
    std::vector<QString> names;
    for (const auto& item : items) names.push_back(item.name);
    return names;
}

}  // namespace

TEST_F(DirectoryReadsTest, LookupsFindTheirAccountsUpToTheMatchLimit) {
    const auto users = find_users(*admin, DOMAIN_DN, "pk-");
    // The ASSERT forms guard the dereferences below them: a failed one leaves the test at once,
    // while EXPECT would go on into an empty value.
    ASSERT_TRUE(users.value) << users.error.toStdString();
    EXPECT_TRUE(users.error.isEmpty());
    EXPECT_EQ(users.value->entries.size(), 4u);
    EXPECT_FALSE(users.value->more);

    const auto computers = find_computers(*admin, DOMAIN_DN, "PKWS-b");
    ASSERT_TRUE(computers.value);
    ASSERT_EQ(computers.value->entries.size(), 1u);
    EXPECT_EQ(computers.value->entries.front().text("cn"), "PKWS-b");

    const auto groups = find_groups(*admin, DOMAIN_DN, "pkdesc-grp");
    ASSERT_TRUE(groups.value);
    ASSERT_EQ(groups.value->entries.size(), 1u);
    EXPECT_EQ(group_description(groups.value->entries.front()), "Picker group with a description");

    // The limit outlives the call that sets it, so it is put back before the next ASSERT, which
    // could leave the test early and hand a limit of 2 to later tests. Four accounts match "pk-",
    // so a limit of 2 gives two entries and sets `more`.
    const int limit = lookup_match_limit();
    set_lookup_match_limit(2);
    const auto limited = find_users(*admin, DOMAIN_DN, "pk-");
    set_lookup_match_limit(limit);
    ASSERT_TRUE(limited.value);
    EXPECT_EQ(limited.value->entries.size(), 2u);
    EXPECT_TRUE(limited.value->more);

    // Finding nothing is a success: the value is there with no entries and the error stays empty.
    // A refused search has no value at all.
    const auto none = find_users(*admin, DOMAIN_DN, "no-such-account-anywhere");
    ASSERT_TRUE(none.value);
    EXPECT_TRUE(none.value->entries.empty());
    EXPECT_TRUE(none.error.isEmpty());

    // What the operator is told, written here for each lookup.
    EXPECT_EQ(none.value->no_match_text, "No users found matching 'no-such-account-anywhere'.");
    // The texts are filled in whatever the number of matches: the computer lookup found one entry
    // and still carries the title for several.
    EXPECT_EQ(users.value->picker_title, "Multiple Users Found");
    EXPECT_EQ(computers.value->picker_title, "Multiple Computers Found");
    EXPECT_EQ(groups.value->no_match_text, "No groups found matching 'pkdesc-grp'.");
    EXPECT_EQ(users.value->describe(users.value->entries.front()), describe_user_match(users.value->entries.front()));
}

TEST_F(DirectoryReadsTest, GroupMembersAreReadInFull) {
    const auto group = read_group_members(*admin, "CN=Large Group,OU=Bulk,DC=example,DC=com");
    ASSERT_TRUE(group.value) << group.error.toStdString();
    // A read that stopped at the first answer would give 1,500 names; the last 100 need a further
    // request.
    EXPECT_EQ(dn_name_list(group.value->get("member")).size(), 1600u);  // past the server's 1,500 per answer
}

TEST_F(DirectoryReadsTest, RefusedReadsSayTheServerRefused) {
    // The parent exists but this OU does not, so the server rejects the search base instead of
    // returning an empty result.
    const std::string missing = "OU=Nowhere," + DOMAIN_DN;
    const auto search = search_below(*admin, missing, "(objectClass=*)", {"cn"});
    EXPECT_FALSE(search.value);
    EXPECT_TRUE(search.error.startsWith("The search was refused: ")) << search.error.toStdString();

    const auto entry = read_group_members(*admin, "CN=Gone," + DOMAIN_DN);
    EXPECT_FALSE(entry.value);
    EXPECT_TRUE(entry.error.startsWith("The search was refused: ")) << entry.error.toStdString();

    const auto locked = find_locked_accounts(*admin, missing);
    EXPECT_FALSE(locked.value);
    EXPECT_TRUE(locked.error.startsWith("The search was refused: "));
}

TEST_F(DirectoryReadsTest, LockedOutReportListsLockedAccountsByName) {
    const auto locked = find_locked_accounts(*admin, DOMAIN_DN);
    ASSERT_TRUE(locked.value) << locked.error.toStdString();
    const auto names = names_of(*locked.value);
    // Must be an ASSERT: were the account absent, the loop below would match nothing and check
    // nothing. Only chosen names are looked up, so other locked accounts in the domain do no harm.
    ASSERT_NE(std::find(names.begin(), names.end(), "lklock2"), names.end());
    for (const auto& account : *locked.value)
        if (account.name == "lklock2") EXPECT_TRUE(account.line.startsWith("lklock2   \u2014   lklock2   (locked: "));
    // The picker test finds this account in the same domain, so its absence here comes from the
    // lockout condition and not from missing test data.
    EXPECT_EQ(std::find(names.begin(), names.end(), "pk-alpha"), names.end());
}

TEST_F(DirectoryReadsTest, PickerListsAreSortedAndLeaveServersOut) {
    const auto workstations = list_workstations(*admin, DOMAIN_DN);
    ASSERT_TRUE(workstations.value) << workstations.error.toStdString();
    std::vector<QString> picker_ones;
    for (const auto& name : names_of(*workstations.value))
        if (name.startsWith("PK")) picker_ones.push_back(name);
    // The order shows that case is ignored: by byte value "PKWS-b" would come after "PKWS-C".
    EXPECT_EQ(picker_ones, (std::vector<QString>{"PKWS-A", "PKWS-b", "PKWS-C"}));  // no PKSRV-1

    const auto ous = list_ou_dns(*admin, {OuRef{PICKERS_OU, "Pickers"}});
    ASSERT_TRUE(ous.value);
    // Only presence is checked here, not order. The Deep entry lies under Alpha, so it turns up
    // only if the search goes below the direct children.
    for (const std::string dn : {"OU=Zeta,", "OU=Alpha,", "OU=Deep,OU=Alpha,"})
        EXPECT_NE(std::find(ous.value->begin(), ous.value->end(), dn + PICKERS_OU), ous.value->end()) << dn;

    const auto users = find_picker_matches(*admin, DOMAIN_DN, pickers::SearchKind::Users, "pk-");
    ASSERT_TRUE(users.value);
    EXPECT_EQ(names_of(*users.value), (std::vector<QString>{"pk-alpha", "pk-Beta", "pk-delta", "pk-gamma"}));
    const auto groups = find_picker_matches(*admin, DOMAIN_DN, pickers::SearchKind::Groups, "pkgrp");
    ASSERT_TRUE(groups.value);
    EXPECT_EQ(groups.value->size(), 100u);
}

TEST_F(DirectoryReadsTest, ABrokenConnectionGivesItsErrorInEachReadsOwnWords) {
    // The relay cuts the connection when a long request goes out (the
    // traffic is encrypted: the relay sees only its size).
    LoopbackRelay proxy(DcEnv::get().host, 389, cut_chunks_above(4000));
    // Longer than the relay's threshold of 4,000, so a search carrying it is cut, while the
    // smaller messages that open the connection pass.
    const std::string long_term(6000, 'Q');
    const DirectorySession relayed(dc_settings(proxy.address()));
    // Each call opens a new connection, needed because a cut one cannot be used for the next long
    // search.
    auto broken = [&] { return relayed.connect(Security::Plain); };
    auto is_cut = [](const QString& text) { return text.contains("Can't contact LDAP server"); };

    // A lookup tells the error, then finds nothing.
    auto conn = broken();
    const auto users = find_users(*conn, DOMAIN_DN, long_term);
    EXPECT_TRUE(is_cut(users.error)) << users.error.toStdString();
    // Unlike the picker search below, the lookup gives both an error and an empty value, so a
    // caller must look at the error to tell a failure from no match.
    ASSERT_TRUE(users.value);
    EXPECT_TRUE(users.value->entries.empty());

    conn = broken();
    const auto matches =
        find_picker_matches(*conn, DOMAIN_DN, pickers::SearchKind::Users, QString::fromStdString(long_term));
    EXPECT_FALSE(matches.value);
    EXPECT_TRUE(matches.error.startsWith("Search error: ") && is_cut(matches.error)) << matches.error.toStdString();

    // A broken connection answers nothing more.
    const auto ous = list_ou_dns(*conn, {OuRef{PICKERS_OU, "Pickers"}});
    EXPECT_FALSE(ous.value);
    EXPECT_TRUE(ous.error.startsWith("Could not search Organizational Units.\n\n")) << ous.error.toStdString();
    const auto workstations = list_workstations(*conn, DOMAIN_DN);
    EXPECT_FALSE(workstations.value);
    EXPECT_FALSE(workstations.error.isEmpty());
    // One cut for each of the two long searches. The OU and workstation reads reuse the connection
    // already cut and add none.
    EXPECT_EQ(proxy.cuts(), 2);
}
