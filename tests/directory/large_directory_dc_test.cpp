// Paged searches and range retrieval, exercised for real against the test
// domain controller (seeded with a 1,600-member group).
#include <gtest/gtest.h>

#include <set>

#include "directory/directory_connection.h"
#include "directory/value_format.h"
#include "support/dc_connect.h"
#include "support/dc_env.h"
#include "support/under_wine.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// The group's 1,600 members are more than the 1,500 values of one server range, so a plain read of
// member cannot be complete without the follow-up ranges.
const char* const LARGE_GROUP = "CN=Large Group,OU=Bulk,DC=example,DC=com";

// Every test takes a connection of its own, because the page size and the last result are state
// kept on the connection.
std::unique_ptr<DirectoryConnection> admin() { return open_as_admin(); }

// A set drops duplicates and order. Comparing its size with entries().size() therefore shows
// whether an entry came twice.
std::set<std::string> dns_of(const DirectoryConnection& conn) {
    std::set<std::string> dns;
    for (const auto& e : conn.entries()) dns.insert(e.dn());
    return dns;
}

}  // namespace

TEST(PagedSearch, SmallPagesGatherEveryEntryOnce) {
    auto conn = admin();
    // Page size 0 turns paging off, which gives the one-page answer that the paged run is compared
    // with.
    conn->set_page_size(0);
    ASSERT_TRUE(conn->search("OU=Bulk,DC=example,DC=com", "(objectClass=contact)", {"cn"}));
    const auto unpaged = dns_of(*conn);
    ASSERT_EQ(unpaged.size(), 1600u);
    EXPECT_EQ(conn->last_search_pages(), 1);

    // 7 does not divide 1,600, so the last page is a partial one: 228 full pages hold 1,596
    // entries and page 229 the last 4. The expression below rounds up the same way, 1606 / 7 =
    // 229.
    conn->set_page_size(7);
    const int searches = conn->search_count();
    ASSERT_TRUE(conn->search("OU=Bulk,DC=example,DC=com", "(objectClass=contact)", {"cn"}));
    EXPECT_EQ(conn->search_count(), searches + 1);  // one search, many pages
    EXPECT_EQ(conn->last_search_pages(), (1600 + 6) / 7);
    EXPECT_EQ(conn->entries().size(), 1600u);  // none twice
    EXPECT_EQ(dns_of(*conn), unpaged);
}

TEST(PagedSearch, SizeLimitedAndBaseSearchesAreNotPaged) {
    auto conn = admin();
    // With pages of 5, the 100 entries asked for would take 20 pages; the size limit has to switch
    // paging off.
    conn->set_page_size(5);
    ASSERT_TRUE(conn->search("OU=Bulk,DC=example,DC=com", "(objectClass=contact)", {"cn"}, 100));
    EXPECT_EQ(conn->entries().size(), 100u);
    EXPECT_EQ(conn->last_search_pages(), 1);
    // Code 4 is LDAP's sizeLimitExceeded. The search still reports success and keeps the entries
    // that came.
    EXPECT_EQ(conn->last_result().code, 4);
}

TEST(RangeRetrieval, ExplicitRangesGiveEveryMember) {
    auto conn = admin();
    // Steps of 500 need four ranges for 1,600 values, the last one holding only 100.
    auto values = conn->read_values_in_ranges(LARGE_GROUP, "member", 500);
    std::set<std::string> members;
    for (const auto& v : values) members.insert(scalar_text(v));
    EXPECT_EQ(values.size(), 1600u);
    EXPECT_EQ(members.size(), 1600u);
    EXPECT_TRUE(members.count("CN=Contact 0001,OU=Bulk,DC=example,DC=com"));
    EXPECT_TRUE(members.count("CN=Contact 1600,OU=Bulk,DC=example,DC=com"));
}

TEST(RangeRetrieval, ARangedAnswerIsCompletedUnderThePlainName) {
    auto conn = admin();
    // Asking for the first range is what a Windows server answers on its own
    // for a group over 1,500 members; the search fetches the remaining ranges.
    ASSERT_TRUE(conn->search(LARGE_GROUP, "(objectClass=*)", {"cn", "member;range=0-1499"}, std::nullopt, true));
    // ASSERT, because front() on an empty list would be undefined.
    ASSERT_EQ(conn->entries().size(), 1u);
    const auto& group = conn->entries().front();
    EXPECT_EQ(group.get("member").values().size(), 1600u);
    EXPECT_EQ(dn_name_list(group.get("member")).size(), 1600u);
    // Callers look up "member", so no name with a range option may be left beside the joined
    // values.
    for (const auto& [name, value] : group.attributes()) EXPECT_EQ(name.find(';'), std::string::npos) << name;
}
