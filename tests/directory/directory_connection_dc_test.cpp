/*
 * Drives DirectoryConnection against a test domain controller through opening, searching, single
 * writes and pipelined writes, with a connection of its own for each test. A request the server
 * refuses answers false and leaves its code and text on the connection, while a failed opening, a
 * filter that cannot be encoded and use after unbind raise DirectoryError. Tests that write create
 * a ScratchOu, put users below it with add_user and mostly read the outcome back with a search.
 * The connection holds the entries of its latest search, so they must be read before the next one.
 * ScratchOu borrows the connection and has to be declared after it.
 */
#include "directory/directory_connection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "directory/dn.h"
#include "directory/ldap_filter.h"
#include "support/dc_connect.h"
#include "support/dc_env.h"
#include "support/under_wine.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

std::unique_ptr<DirectoryConnection> admin(Security security = Security::Plain) { return open_as_admin(security); }

// A test OU of its own, removed with everything below it at the end.
class ScratchOu {
public:
    explicit ScratchOu(DirectoryConnection& conn) : conn_(conn) {
        static int counter = 0;
        // The process id keeps parallel runs apart and the counter keeps the OUs of one run apart,
        // giving names such as "t4711-1" and "t4711-2".
        dn = "OU=t" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ",DC=example,DC=com";
        // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(conn_.add(dn, {{"objectClass", {std::string("organizationalUnit")}}})) << conn_.result_text();
    }
    ~ScratchOu() {
        conn_.search(dn, "(objectClass=*)", {"distinguishedName"});
        // A copy of the list, so that it can be sorted and walked while the deletes go over the
        // same connection.
        auto entries = conn_.entries();
        // Deepest first: longer DNs lie below shorter ones.
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.dn().size() > b.dn().size(); });
        // The OU itself has the shortest DN and goes last; the server refuses to delete an entry
        // that still has children. Failed deletes are passed over, so users a test already removed
        // or moved away do no harm.
        for (const auto& e : entries) conn_.delete_entry(e.dn());
    }
    std::string dn;

private:
    // Borrowed, and used again in the destructor: the connection must still be open when the OU
    // goes out of scope.
    DirectoryConnection& conn_;
};

std::string add_user(DirectoryConnection& conn, const std::string& parent, const std::string& cn,
                     const std::string& sam) {
    // The CN is escaped for use in a DN, so "Roe, Test" becomes "CN=Roe\, Test" before the parent
    // is added. An unescaped comma would start a new RDN.
    std::string dn = "CN=" + escape_dn_value(cn) + "," + parent;
    // 546 is 512 + 32 + 2: a normal account, password not required, disabled. The user has no
    // password yet, so it is created disabled.
    EXPECT_TRUE(conn.add(dn, {{"objectClass", {std::string("user")}},
                              {"sAMAccountName", {sam}},
                              {"userAccountControl", {std::int64_t{546}}}}))
        << conn.result_text();
    return dn;
}

}  // namespace

TEST(DirectoryConnection, PlainBindReadsRootDse) {
    auto conn = admin();
    EXPECT_EQ(conn->default_naming_context(), "DC=example,DC=com");
    EXPECT_EQ(conn->last_result().code, 0);
}

TEST(DirectoryConnection, SearchDecodesValuesByTheServersSchema) {
    auto conn = admin();
    ASSERT_TRUE(
        conn->search("DC=example,DC=com", "(sAMAccountName=jdoe)",
                     {"sAMAccountName", "userAccountControl", "whenCreated", "objectGUID", "memberOf", "mail"}));
    ASSERT_EQ(conn->entries().size(), 1u);
    const auto& e = conn->entries().front();
    // Asked for in lower case although the search listed "sAMAccountName": attribute names are
    // looked up without regard to case.
    EXPECT_EQ(e.text("samaccountname"), "jdoe");
    ASSERT_NE(e.get("userAccountControl").first(), nullptr);
    EXPECT_TRUE(std::holds_alternative<std::int64_t>(*e.get("userAccountControl").first()));
    // get_if answers null when the value has another type, so a date left as plain text fails at
    // the assertion below instead of throwing.
    const auto* created = std::get_if<DateTime>(e.get("whenCreated").first());
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->zone, "UTC");
    EXPECT_GE(created->year, 2024);
    const auto* guid = std::get_if<Bytes>(e.get("objectGUID").first());
    ASSERT_NE(guid, nullptr);
    // A GUID must come as its 16 raw bytes, not as the text form of 36 characters.
    EXPECT_EQ(guid->size(), 16u);
    EXPECT_FALSE(e.has("description"));  // only the listed attributes come back
}

TEST(DirectoryConnection, SizeLimitKeepsWhatCameAndBaseScopeSearchesOneEntry) {
    auto conn = admin();
    // More than two users match, so the limit of 2 is what ends the search. It still answers true
    // with the entries that came, and a caller who must know whether the list is complete has to
    // look at the result code.
    EXPECT_TRUE(conn->search("DC=example,DC=com", "(objectClass=user)", {"cn"}, 2));
    EXPECT_EQ(conn->entries().size(), 2u);
    EXPECT_EQ(conn->last_result().code, 4);  // sizeLimitExceeded, but no error

    // The last argument restricts the search to the named entry. The filter matches everything, so
    // without it the entries below the OU would come back as well.
    EXPECT_TRUE(conn->search("OU=Staff,DC=example,DC=com", "(objectClass=*)", {"ou"}, std::nullopt, true));
    ASSERT_EQ(conn->entries().size(), 1u);
    EXPECT_EQ(conn->entries().front().dn(), "OU=Staff,DC=example,DC=com");
}

TEST(DirectoryConnection, RefusedSearchAnswersFalseWithNoEntries) {
    auto conn = admin();
    // Fills the entry list first. Only then does the empty list after the refused search show that
    // old entries are cleared and not left to be taken for an answer.
    ASSERT_TRUE(conn->search("DC=example,DC=com", "(sAMAccountName=jdoe)", {"cn"}));
    EXPECT_FALSE(conn->search("OU=Nowhere,DC=example,DC=com", "(objectClass=*)", {"cn"}));
    EXPECT_TRUE(conn->entries().empty());
    EXPECT_EQ(conn->last_result().code, 32);
    // rfind with position 0 tests whether the text starts so; the server may add details of its
    // own behind it.
    EXPECT_EQ(conn->result_text().rfind("noSuchObject (32)", 0), 0u) << conn->result_text();
}

TEST(DirectoryConnection, FilterTheLibraryCannotEncodeRaisesAndKeepsTheConnection) {
    auto conn = admin();
    EXPECT_THROW(conn->search("DC=example,DC=com", "(cn=", {"cn"}), DirectoryError);
    // The same call again, this time to read the message, which EXPECT_THROW does not hand out.
    // That it throws is already settled by the line above.
    try {
        conn->search("DC=example,DC=com", "(cn=", {"cn"});
    } catch (const DirectoryError& e) {
        EXPECT_EQ(std::string(e.what()), "Bad search filter");
    }
    // The bad filter fails before it reaches the server, so the same connection must still answer
    // a proper search.
    ASSERT_TRUE(conn->search("DC=example,DC=com", "(sAMAccountName=jdoe)", {"cn"}));
    EXPECT_EQ(conn->entries().size(), 1u);
}

TEST(DirectoryConnection, FailuresToOpenRaise) {
    const auto& dc = DcEnv::get();
    EXPECT_THROW(DirectoryConnection::open(dc.host, Security::Plain, dc.admin, "wrong", dc_test_options()),
                 DirectoryError);
    // Three different failures lead to the same exception type: a refused password, a port where
    // no directory answers, and a name under ".invalid", a top-level domain reserved so that it
    // does not resolve.
    EXPECT_THROW(DirectoryConnection::open(dc.host + ":1", Security::Plain, dc.admin, dc.password, dc_test_options()),
                 DirectoryError);
    EXPECT_THROW(
        DirectoryConnection::open("no-such-host.invalid", Security::Plain, dc.admin, dc.password, dc_test_options()),
        DirectoryError);
    // The program's own defaults (never the unencrypted lab connection).
    ConnectOptions defaults;
    // The CA file is the one setting changed from the defaults, so that a certificate issued by
    // the test CA can be accepted.
    defaults.ca_file = dc.ca;
    try {
        DirectoryConnection::open(dc.host, Security::Plain, dc.admin, "wrong", defaults);
    } catch (const DirectoryError& e) {
#ifdef _WIN32
        // Wldap32 tries Kerberos first, and a wrong password ends there.
        EXPECT_EQ(std::string(e.what()), "Kerberos sign-in failed: the user name or password is incorrect.");
#else
        EXPECT_NE(std::string(e.what()).find("Invalid credentials"), std::string::npos) << e.what();
#endif
    }
}

TEST(DirectoryConnection, ClosedConnectionRaises) {
    auto conn = admin();
    conn->unbind();
    // A closed connection raises for reads and writes alike; an answer of false would look like a
    // refusal by the server.
    EXPECT_THROW(conn->search("DC=example,DC=com", "(cn=x)", {"cn"}), DirectoryError);
    EXPECT_THROW(conn->delete_entry("CN=x,DC=example,DC=com"), DirectoryError);
}

TEST(DirectoryConnection, WritesAnswerTrueOrFalse) {
    auto conn = admin();
    ScratchOu ou(*conn);
    std::string dn = add_user(*conn, ou.dn, "Write Test", "wt" + std::to_string(getpid()));

    // A refusal raises nothing and keeps the server's result.
    EXPECT_FALSE(conn->add(dn, {{"objectClass", {std::string("user")}}}));
    EXPECT_EQ(conn->result_text().rfind("entryAlreadyExists (68)", 0), 0u) << conn->result_text();

    // Text, whole numbers and bytes; replace, add and delete.
    Bytes photo = {0x00, 0xFF, 0x10, 0x80, 0x7F};
    // Four changes in one request, of three value types. The photo starts with 0x00 and holds
    // 0xFF, so it survives only if it is passed with its length and not treated as text.
    EXPECT_TRUE(conn->modify(dn, {{ModOp::Replace, "description", {std::string("first")}},
                                  {ModOp::Replace, "userAccountControl", {std::int64_t{514}}},
                                  {ModOp::Replace, "thumbnailPhoto", {photo}},
                                  {ModOp::Add, "otherTelephone", {std::string("1"), std::string("2")}}}))
        << conn->result_text();
    // Names one of the two values, so "1" goes and "2" stays. The delete with an empty value list
    // further down takes the whole attribute.
    EXPECT_TRUE(conn->modify(dn, {{ModOp::Delete, "otherTelephone", {std::string("1")}}}));
    ASSERT_TRUE(conn->search(dn, "(objectClass=*)",
                             {"description", "userAccountControl", "thumbnailPhoto", "otherTelephone"}, {}, true));
    // A reference into the connection's current entries. It is not used after the next search,
    // which replaces them; the later checks fetch the entry anew.
    const auto& e = conn->entries().front();
    EXPECT_EQ(e.text("description"), "first");
    // 514 is 512 + 2: the account stays disabled and the 32 it was created with is gone. It must
    // come back as a whole number, since std::get throws on any other type.
    EXPECT_EQ(std::get<std::int64_t>(*e.get("userAccountControl").first()), 514);
    EXPECT_EQ(std::get<Bytes>(*e.get("thumbnailPhoto").first()), photo);
    EXPECT_EQ(e.text("otherTelephone"), "2");
    // Deleting a value that is not there is refused and must change nothing; the second search
    // confirms that "2" is still present.
    EXPECT_FALSE(conn->modify(dn, {{ModOp::Delete, "otherTelephone", {std::string("not there")}}}));
    // A delete with no values removes the whole attribute.
    EXPECT_TRUE(conn->modify(dn, {{ModOp::Delete, "description", {}}})) << conn->result_text();
    ASSERT_TRUE(conn->search(dn, "(objectClass=*)", {"description", "otherTelephone"}, {}, true));
    EXPECT_FALSE(conn->entries().front().has("description"));
    EXPECT_EQ(conn->entries().front().text("otherTelephone"), "2");

    EXPECT_TRUE(conn->delete_entry(dn));
    // The second delete meets a missing entry and gets code 32, noSuchObject, as an answer and not
    // as an exception.
    EXPECT_FALSE(conn->delete_entry(dn));
    EXPECT_EQ(conn->last_result().code, 32);
}

TEST(DirectoryConnection, ModifyDnKeepsAnEscapedRdn) {
    auto conn = admin();
    // Two OUs, since the move needs a source and a target. Both are destroyed before the
    // connection, and the moved user is cleaned up with the target.
    ScratchOu from(*conn), to(*conn);
    std::string dn = add_user(*conn, from.dn, "Roe, Test", "rt" + std::to_string(getpid()));
    // The split must skip the escaped comma: cutting at the first one would give "CN=Roe\" as the
    // new RDN.
    EXPECT_EQ(first_rdn(dn), "CN=Roe\\, Test");
    ASSERT_TRUE(conn->modify_dn(dn, first_rdn(dn), to.dn)) << conn->result_text();
    // The comma stands unescaped here because it has a special meaning in a DN but not in a search
    // filter.
    ASSERT_TRUE(conn->search(to.dn, "(cn=Roe, Test)", {"cn"}));
    ASSERT_EQ(conn->entries().size(), 1u);
    EXPECT_EQ(first_rdn_value(conn->entries().front().dn()), "Roe, Test");
    EXPECT_EQ(parent_dn(conn->entries().front().dn()), to.dn);
    EXPECT_FALSE(conn->modify_dn(dn, first_rdn(dn), to.dn));  // gone from the old place
}

TEST(DirectoryConnection, LdapsBindsAndPasswordIsSentExactlyAsTyped) {
    // Under Wine the schema is read first over the unencrypted connection (it
    // is kept for the rest of the run), so that opening over LDAPS reads only
    // the root DSE: Wine's Wldap32 cannot read the long schema answer inside TLS.
    if (under_wine()) admin();
    // LDAPS is needed for more than the bind: a domain controller accepts a new unicodePwd only
    // over a protected connection.
    auto conn = admin(Security::Ldaps);
    ScratchOu ou(*conn);
    const std::string sam = "sp" + std::to_string(getpid());
    std::string dn = add_user(*conn, ou.dn, "Spaced Password", sam);
    const std::string password = "  Spaced-Pass-42  ";
    // The password is set before the account is enabled. Going from 546 to 512 clears both the
    // disabled bit and the one that allows an account without a password.
    ASSERT_TRUE(conn->modify(dn, {{ModOp::Replace, "unicodePwd", {unicode_pwd(password)}}})) << conn->result_text();
    ASSERT_TRUE(conn->modify(dn, {{ModOp::Replace, "userAccountControl", {std::int64_t{512}}}})) << conn->result_text();

    const auto& dc = DcEnv::get();
    const std::string upn = sam + "@example.com";
    EXPECT_NO_THROW(DirectoryConnection::open(dc.host, Security::Plain, upn, password, dc_test_options()));
    // The trimmed password must fail. If the spaces were stripped both when setting and when
    // signing in, the check above would pass and this one would reveal it.
    EXPECT_THROW(DirectoryConnection::open(dc.host, Security::Plain, upn, "Spaced-Pass-42", dc_test_options()),
                 DirectoryError);
}

TEST(DirectoryConnection, PipelinedWritesReportEachResultInOrder) {
    auto conn = admin();
    ScratchOu from(*conn), to(*conn);
    const std::string pid = std::to_string(getpid());
    const std::string a = add_user(*conn, from.dn, "Pipe A", "pa" + pid);
    const std::string b = add_user(*conn, from.dn, "Pipe B", "pb" + pid);
    const std::string c = add_user(*conn, from.dn, "Pipe C", "pc" + pid);
    const std::string missing = "CN=Pipe Missing," + from.dn;

    // A rename takes the new RDN and the new parent, which a delete leaves empty. The first row
    // keeps its name and the last one changes name and place in one request.
    std::vector<WriteRequest> writes = {
        {WriteRequest::Kind::Rename, a, first_rdn(a), to.dn},
        {WriteRequest::Kind::Delete, missing, {}, {}},  // refused: not there
        {WriteRequest::Kind::Delete, b, {}, {}},
        {WriteRequest::Kind::Rename, c, "CN=Pipe C2", to.dn},
    };
    std::vector<size_t> order;
    std::vector<LdapResult> results;
    // The handler is given the index of the request with its result, and its answer decides
    // whether the run goes on.
    conn->write_pipelined(
        writes,
        [&](size_t index, const LdapResult& result) {
            order.push_back(index);
            results.push_back(result);
            return true;
        },
        3);
    // All four are reported in the order given, although the second is refused: a refusal alone
    // does not stop the run while the handler answers true.
    ASSERT_EQ(order, (std::vector<size_t>{0, 1, 2, 3}));
    EXPECT_EQ(results[0].code, 0);
    EXPECT_EQ(results[1].code, 32);  // noSuchObject
    EXPECT_EQ(DirectoryConnection::result_text(results[1]).rfind("noSuchObject (32)", 0), 0u);
    EXPECT_EQ(results[2].code, 0);
    EXPECT_EQ(results[3].code, 0);

    // Nothing is left in the source: A and C were moved and B was deleted. The refused delete of
    // the missing entry took nothing with it.
    ASSERT_TRUE(conn->search(from.dn, "(objectClass=user)", {"cn"}));
    EXPECT_TRUE(conn->entries().empty());
    ASSERT_TRUE(conn->search(to.dn, "(objectClass=user)", {"cn"}));
    std::vector<std::string> moved;
    for (const auto& e : conn->entries()) moved.push_back(first_rdn_value(e.dn()));
    // Sorted first, because the server does not promise an order for search results.
    std::sort(moved.begin(), moved.end());
    EXPECT_EQ(moved, (std::vector<std::string>{"Pipe A", "Pipe C2"}));

    // Once the handler answers false nothing more is sent.
    const std::string d = add_user(*conn, from.dn, "Pipe D", "pd" + pid);
    const std::string e = add_user(*conn, from.dn, "Pipe E", "pe" + pid);
    order.clear();
    // The last argument is 1 here and 3 above. The second delete must not have gone out before the
    // first was answered, or the handler's false would come too late to save "Pipe E".
    conn->write_pipelined(
        {{WriteRequest::Kind::Delete, d, {}, {}}, {WriteRequest::Kind::Delete, e, {}, {}}},
        [&](size_t index, const LdapResult&) {
            order.push_back(index);
            return false;
        },
        1);
    EXPECT_EQ(order, (std::vector<size_t>{0}));
    // A base search for the entry itself shows that it still exists, which the order list alone
    // would not: a delete could have been sent without its result being reported.
    ASSERT_TRUE(conn->search(e, "(objectClass=*)", {"cn"}, std::nullopt, true));
    EXPECT_EQ(conn->entries().size(), 1u);
}
