// Name resolution against the real directory: typed names match literally.
#include "directory/resolvers.h"

#include <gtest/gtest.h>

#include "directory/directory_connection.h"
#include "directory/dn.h"
#include "directory/ldap_filter.h"
#include "support/dc_connect.h"
#include "support/dc_env.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// Each call opens a connection of its own, so the tests share no search results.
std::unique_ptr<DirectoryConnection> admin() {
    const auto& dc = DcEnv::get();
    return DirectoryConnection::open(dc.host, Security::Plain, dc.admin, dc.password, dc_test_options());
}

}  // namespace

TEST(Resolvers, NamesMatchLiterally) {
    auto conn = admin();
    const std::string base = "DC=example,DC=com";
    // Unescaped, "a*" would match asmith, aXb and a(b)c.
    EXPECT_TRUE(find_user_dn(*conn, base, "a*").not_found());
    // Left unescaped, a lone "*" would be a presence test, matching any entry that has the
    // attribute.
    EXPECT_TRUE(find_user_dn(*conn, base, "*").not_found());
    // Parentheses delimit an LDAP filter, so this name can be found only if they are escaped.
    EXPECT_EQ(find_user_dn(*conn, base, "a(b)c").unique(), "CN=a(b)c,OU=Staff,DC=example,DC=com");
    EXPECT_TRUE(find_user_dn(*conn, base, "a(b)").not_found());
    EXPECT_TRUE(find_user_dn(*conn, base, "no\\such").not_found());
    // Common names may hold "*" and "\": typed, they match only themselves.
    ASSERT_TRUE(conn->search(base, "(cn=" + escape_filter_value("a*b") + ")", {"cn"}));
    ASSERT_EQ(conn->entries().size(), 1u);
    EXPECT_EQ(conn->entries().front().text("cn"), "a*b");
    ASSERT_TRUE(conn->search(base, "(cn=" + escape_filter_value("back\\slash") + ")", {"cn"}));
    ASSERT_EQ(conn->entries().size(), 1u);
    // A DN writes a backslash in escaped form; the value is expected back with the single
    // backslash that the C++ literal stands for.
    EXPECT_EQ(first_rdn_value(conn->entries().front().dn()), "back\\slash");
}

TEST(Resolvers, ComputerNamesWithOrWithoutDollar) {
    auto conn = admin();
    std::optional<std::string> first;
    for (const char* name : {"PC01", "PC01$", "PC01$$", " PC01 ", "pc01"}) {
        // The base given is OU=Staff but the computer is in OU=Workstations, so a hit also shows
        // that the lookup is not confined to that OU.
        auto dn = find_computer_dn(*conn, "OU=Staff,DC=example,DC=com", name).unique();
        ASSERT_TRUE(dn.has_value()) << name;
        // The first spelling sets the DN that the other four must give.
        if (!first) first = dn;
        EXPECT_EQ(dn, first) << name;
    }
    EXPECT_EQ(*first, "CN=PC01,OU=Workstations,DC=example,DC=com");
    // A prefix of PC01 must not match it.
    EXPECT_TRUE(find_computer_dn(*conn, "DC=example,DC=com", "PC0").not_found());
}

TEST(Resolvers, GroupsWithTheSameNameGiveEveryEntry) {
    auto conn = admin();
    const NameMatch match = find_group_dn(*conn, "DC=example,DC=com", "Helpdesk");
    ASSERT_TRUE(conn->search("DC=example,DC=com", "(&(objectCategory=group)(cn=Helpdesk))", {"cn"}));
    ASSERT_EQ(conn->entries().size(), 2u);
    // Vector equality also compares order, so both searches have to return the two groups in the
    // same sequence.
    EXPECT_EQ(match.dns, (std::vector<std::string>{conn->entries()[0].dn(), conn->entries()[1].dn()}));
    EXPECT_EQ(match.unique(), std::nullopt);  // no write may pick one of them
}
