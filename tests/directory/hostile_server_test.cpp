// A broken or hostile server cannot keep a search going forever: a paging
// cookie that asks for page after page with nothing in them, and values in
// ranges that never advance, end the search with an error.
#include <gtest/gtest.h>

#include "directory/directory_connection.h"
#include "support/fake_ldap_server.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

std::unique_ptr<DirectoryConnection> open_fake(const FakeLdapServer& server) {
    ConnectOptions options;
    options.allow_unencrypted = true;  // the fake speaks plain LDAP only
    options.connect_timeout_seconds = 5;
    options.operation_timeout_seconds = 5;
    return DirectoryConnection::open(server.address(), Security::Plain, "admin@example.com", "secret", options);
}

// Every search other than the test's own gets an empty success (the root DSE read at bind).
FakeLdapServer::Answer only_for(const std::string& marker, FakeLdapServer::Answer answer) {
    return [marker, answer](const LdapRequest& request) {
        if (request.mentions(marker)) return answer(request);
        return std::vector<std::string>{ldap_answers::success(request.message_id, ldap_answers::SEARCH_DONE)};
    };
}

std::string error_of(const std::function<void()>& work) {
    try {
        work();
    } catch (const DirectoryError& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

TEST(HostileServer, AnEmptyPageWithTheSameCookieAgainEndsTheSearch) {
    FakeLdapServer server(only_for("loopMarker", [](const LdapRequest& request) {
        return std::vector<std::string>{ldap_answers::done_with_cookie(request.message_id, "again")};
    }));
    auto conn = open_fake(server);
    const std::string error = error_of([&] { conn->search("DC=example,DC=com", "(cn=x)", {"loopMarker"}); });
    EXPECT_NE(error.find("kept asking for the next page"), std::string::npos) << error;
    EXPECT_LT(server.searches(), 10);
}

TEST(HostileServer, RangesThatDoNotAdvanceEndTheRead) {
    FakeLdapServer server(only_for("member", [](const LdapRequest& request) {
        return std::vector<std::string>{
            ldap_answers::entry(request.message_id, "CN=Big,DC=example,DC=com", "member;range=0-1", {"CN=a", "CN=b"}),
            ldap_answers::success(request.message_id, ldap_answers::SEARCH_DONE)};
    }));
    auto conn = open_fake(server);
    const std::string expected = "The domain controller " + server.address() +
                                 " sent the values of member in ranges that do not advance; the read was stopped.";
    // Ranges a search meets on its own, and ranges asked for explicitly.
    EXPECT_EQ(error_of([&] { conn->search("DC=example,DC=com", "(cn=Big)", {"member"}); }), expected);
    EXPECT_EQ(error_of([&] { conn->read_values_in_ranges("CN=Big,DC=example,DC=com", "member", 2); }), expected);
    EXPECT_LT(server.searches(), 10);
}
