// Batched computer lookups against a server that matches names by its own
// folding (case and accents, as a domain controller may): each name must get
// the objects its own search finds, never an object another name's key
// happened to claim. The Samba test DC does not fold accents, so a small
// responder does, for the batched OR-search and the single searches alike.
#include <gtest/gtest.h>

#include <map>

#include "directory/resolvers.h"
#include "support/fake_ldap_server.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

struct FakeComputer {
    std::string dn, cn, account;
};

// Lower case, with the accented letters used here folded to their base letter.
std::string folded(const std::string& text) {
    static const std::map<std::string, char> accents = {{"\u00fc", 'u'}, {"\u00dc", 'u'}, {"\u00f6", 'o'},
                                                        {"\u00d6", 'o'}, {"\u00e9", 'e'}, {"\u00c9", 'e'}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool accent = false;
        for (const auto& [letter, base] : accents)
            if (text.compare(i, letter.size(), letter) == 0) {
                out += base;
                i += letter.size();
                accent = true;
                break;
            }
        if (!accent) out += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i++])));
    }
    return out;
}

// The (attribute, value) pairs of the equality terms of a search request:
// [3] { OCTET STRING attribute, OCTET STRING value }, short lengths only.
std::vector<std::pair<std::string, std::string>> equality_terms(const std::string& bytes) {
    std::vector<std::pair<std::string, std::string>> terms;
    auto octets = [&](size_t at, std::string& out) -> size_t {
        if (at + 2 > bytes.size() || bytes[at] != 0x04) return 0;
        const auto length = static_cast<unsigned char>(bytes[at + 1]);
        if (length & 0x80 || at + 2 + length > bytes.size()) return 0;
        out = bytes.substr(at + 2, length);
        return 2 + length;
    };
    for (size_t i = 0; i + 2 < bytes.size(); ++i) {
        if (static_cast<unsigned char>(bytes[i]) != 0xa3) continue;
        std::string attribute, value;
        const size_t first = octets(i + 2, attribute);
        if (first && octets(i + 2 + first, value)) terms.push_back({attribute, value});
    }
    return terms;
}

// Answers each search with every computer one of its cn or sAMAccountName
// terms matches after folding, in the responder's order.
FakeLdapServer::Answer folding_directory(const std::vector<FakeComputer>& computers) {
    return [computers](const LdapRequest& request) {
        std::vector<std::string> replies;
        const auto terms = equality_terms(request.bytes);
        for (const auto& c : computers) {
            const bool match = std::any_of(terms.begin(), terms.end(), [&](const auto& term) {
                if (term.first == "cn") return folded(term.second) == folded(c.cn);
                if (term.first == "sAMAccountName") return folded(term.second) == folded(c.account);
                return false;
            });
            if (match)
                replies.push_back(
                    ldap_answers::entry(request.message_id, c.dn, {{"cn", {c.cn}}, {"sAMAccountName", {c.account}}}));
        }
        replies.push_back(ldap_answers::success(request.message_id, ldap_answers::SEARCH_DONE));
        return replies;
    };
}

std::unique_ptr<DirectoryConnection> open_fake(const FakeLdapServer& server) {
    ConnectOptions options;
    options.allow_unencrypted = true;  // the responder speaks plain LDAP only
    options.connect_timeout_seconds = 5;
    options.operation_timeout_seconds = 5;
    return DirectoryConnection::open(server.address(), Security::Plain, "admin@example.com", "secret", options);
}

const std::string BASE = "DC=example,DC=com";

}  // namespace

TEST(BatchedLookupFolding, EachNameGetsWhatItsOwnSearchFinds) {
    const FakeComputer buero{"CN=B\u00fcro-PC,OU=Fleet," + BASE, "B\u00fcro-PC", "BUERO-PC$"};
    const FakeComputer buro{"CN=Buro-PC,OU=Lab,OU=Fleet," + BASE, "Buro-PC", "LAB-7$"};
    const FakeComputer plain{"CN=Plain-PC,OU=Fleet," + BASE, "Plain-PC", "PLAIN-PC$"};
    struct Case {
        const char* what;
        std::vector<FakeComputer> directory;
        std::vector<std::string> names;
        std::vector<std::vector<std::string>> expected;  // the DNs of each name
        int searches;                                    // that the batch costs
    } cases[] = {
        // The accented entry answers "BUERO-PC" by its account name and, folded, "Buro-PC" by its cn.
        {"accented cn", {buero, buro}, {"Buro-PC", "BUERO-PC"}, {{buero.dn, buro.dn}, {buero.dn}}, 3},
        {"accented cn, names in the other order",
         {buero, buro},
         {"BUERO-PC", "Buro-PC"},
         {{buero.dn}, {buero.dn, buro.dn}},
         3},
        // Answers of printable ASCII only are still mapped from the one search.
        {"ASCII only", {buro, plain}, {"Buro-PC", "plain-pc$", "LAB-7"}, {{buro.dn}, {plain.dn}, {buro.dn}}, 1},
    };
    for (const auto& cs : cases) {
        FakeLdapServer server(folding_directory(cs.directory));
        auto conn = open_fake(server);
        const int before = server.searches();
        const auto batched = find_dns_in_bulk(*conn, NameKind::Computer, BASE, cs.names);
        EXPECT_EQ(server.searches() - before, cs.searches) << cs.what;
        ASSERT_EQ(batched.size(), cs.names.size()) << cs.what;
        for (size_t i = 0; i < cs.names.size(); ++i) {
            const auto alone = find_computer_dn(*conn, BASE, cs.names[i]);
            EXPECT_EQ(alone.dns, cs.expected[i]) << cs.what << ": " << cs.names[i];
            EXPECT_EQ(batched[i].dns, alone.dns) << cs.what << ": " << cs.names[i];
            EXPECT_FALSE(batched[i].refused()) << cs.what << ": " << cs.names[i];
        }
    }
}
