/*
 * Checks the pure calculations behind account writes, with no directory involved: the account
 * control number, the encoded password, the names of a new user and the list of names typed by an
 * operator. Each test feeds literal input to one function and compares the exact result, so the
 * tables double as the definition of the edge cases.
 */
#include "directory/account_changes.h"

#include <gtest/gtest.h>

using namespace tavimor;

// Only the bit worth 2 may change, and asking for the state already present returns the same
// number. For example, 4096 | 2 is 4098, and enabling it gives 4096.
TEST(AccountChanges, DisabledBitOnly) {
    struct Case {
        std::int64_t value;
        bool disabled;
        std::int64_t expected;
    } cases[] = {
        {512, true, 514},        {514, false, 512}, {66048, true, 66050}, {66050, false, 66048},
        {514, true, 514},        {512, false, 512}, {0, true, 2},         {0x7FFFFFFF, false, 0x7FFFFFFD},
        {4096 | 2, false, 4096},
    };
    for (const auto& c : cases) EXPECT_EQ(with_account_disabled(c.value, c.disabled), c.expected) << c.value;
}

TEST(AccountChanges, AccountControlValue) {
    EXPECT_EQ(whole_number(DirectoryValue(std::int64_t{66048})), 66048);
    EXPECT_EQ(whole_number(DirectoryValue("514")), 514);
    // Of several values the first one counts.
    EXPECT_EQ(whole_number(DirectoryValue::list({std::string("512"), std::string("2")})), 512);
    // Anything but a clean number gives no value rather than 0: null, empty text, a trailing
    // letter, a leading blank, and raw bytes even when they hold a digit.
    for (const DirectoryValue& bad : {DirectoryValue(), DirectoryValue(""), DirectoryValue("51x"),
                                      DirectoryValue(" 512"), DirectoryValue(Scalar(Bytes{'5'}))})
        EXPECT_EQ(whole_number(bad), std::nullopt);
}

TEST(AccountChanges, UnicodePwdIsTheQuotedPasswordInUtf16Le) {
    EXPECT_EQ(unicode_pwd_value("ab"), (Bytes{'"', 0, 'a', 0, 'b', 0, '"', 0}));
    EXPECT_EQ(unicode_pwd_value(" "), (Bytes{'"', 0, ' ', 0, '"', 0}));
    // é is one UTF-16 unit; U+1F600 is a surrogate pair, low byte first in each unit.
    EXPECT_EQ(unicode_pwd_value(QString::fromUtf8("\u00e9\U0001F600")),
              (Bytes{'"', 0, 0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE, '"', 0}));
}

TEST(AccountChanges, NewUserNames) {
    struct Case {
        // `ou` goes into the DN, while `basedn` only supplies the domain of the UPN: "dc=corp,
        // DC=local" becomes "corp.local", whatever the case and blanks.
        QString first, last, sam, ou, basedn;
        QString display, cn, dn, upn;
    } cases[] = {
        {"Jane", "Roe", "jroe2", "OU=Staff,DC=example,DC=com", "DC=example,DC=com", "Jane Roe", "Jane Roe",
         "CN=Jane Roe,OU=Staff,DC=example,DC=com", "jroe2@example.com"},
        // Commas become blanks in the CN only.
        {"Ann", "Smith, Jr", "asj", "OU=X", "dc=corp, DC=local", "Ann Smith, Jr", "Ann Smith  Jr",
         "CN=Ann Smith  Jr,OU=X", "asj@corp.local"},
        // No DC parts: the bare account name.
        {"A", "B", "ab", "OU=X", "OU=Staff", "A B", "A B", "CN=A B,OU=X", "ab"},
        // Everything else that means something in a DN is escaped.
        {"#A", "B+C=D;E<F>G\"H\\I", "x", "OU=X", "DC=x", "#A B+C=D;E<F>G\"H\\I", "#A B+C=D;E<F>G\"H\\I",
         "CN=\\#A B\\+C\\=D\\;E\\<F\\>G\\\"H\\\\I,OU=X", "x@x"},
    };
    for (const auto& c : cases) {
        const NewUserNames n = new_user_names(c.first, c.last, c.sam, c.ou, c.basedn);
        EXPECT_EQ(n.display_name, c.display);
        EXPECT_EQ(n.cn, c.cn);
        EXPECT_EQ(n.dn, c.dn);
        EXPECT_EQ(n.upn, c.upn);
    }
}

TEST(AccountChanges, UniqueNames) {
    // Names are trimmed, blank lines dropped and duplicates removed, keeping the first occurrence
    // in order. Case matters, so "Bob" and "bob" both stay. The literal is split after \x1c
    // because the following d would be read as another hex digit.
    struct Case {
        QString text;
        std::vector<QString> names;
    } cases[] = {
        {"alice\n\n  bob  \nalice", {"alice", "bob"}},
        {"Bob\nbob\r\nBOB\rbob\r\n", {"Bob", "bob", "BOB"}},
        {" \n\t\n   ", {}},
        {"", {}},
        {"a\vb\fc\x1c"
         "d" +
             QString(QChar(0x2028)) + "e",
         {"a", "b", "c", "d", "e"}},
        {"  x y  \n", {"x y"}},
    };
    for (const auto& c : cases) EXPECT_EQ(unique_names(c.text), c.names) << c.text.toStdString();
}
