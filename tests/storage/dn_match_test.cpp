// DN matching: the program's own RFC 4514 reader splits and decodes as
// OpenLDAP's ldap_str2dn does, refuses what the OU restrictions must never
// trust, and containment compares RDN by RDN as the directory does.
#include "storage/dn_match.h"

#include <gtest/gtest.h>
#include <ldap.h>

#include <string>
#include <vector>

using namespace tavimor;

namespace {

// The RDNs as one line, "type=value" joined by "+" within an RDN and "|"
// between RDNs, with every byte outside printable ASCII as \XX.
std::string shown(const std::vector<std::vector<std::pair<std::string, std::string>>>& rdns) {
    std::string out;
    for (size_t i = 0; i < rdns.size(); ++i) {
        if (i) out += "|";
        for (size_t j = 0; j < rdns[i].size(); ++j) {
            if (j) out += "+";
            out += rdns[i][j].first + "=";
            for (unsigned char c : rdns[i][j].second) {
                if (c >= 0x20 && c < 0x7F) {
                    out += static_cast<char>(c);
                } else {
                    char hex[4];
                    std::snprintf(hex, sizeof hex, "\\%02X", c);
                    out += hex;
                }
            }
        }
    }
    return out;
}

// What ldap_str2dn (LDAPv3) makes of the text; nothing when it refuses it.
// Its hex ("#...") values are marked so that no test takes them for text.
std::optional<std::string> openldap_split(const std::string& text) {
    LDAPDN dn = nullptr;
    if (ldap_str2dn(text.c_str(), &dn, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS) return std::nullopt;
    std::vector<std::vector<std::pair<std::string, std::string>>> rdns;
    for (int i = 0; dn && dn[i]; ++i) {
        rdns.emplace_back();
        for (int j = 0; dn[i][j]; ++j) {
            const LDAPAVA* ava = dn[i][j];
            std::string value(ava->la_value.bv_val, ava->la_value.bv_len);
            if (ava->la_flags & LDAP_AVA_BINARY) value = "<binary>";
            rdns.back().push_back({std::string(ava->la_attr.bv_val, ava->la_attr.bv_len), value});
        }
    }
    ldap_dnfree(dn);
    return shown(rdns);
}

std::optional<std::string> own_split(const std::string& text) {
    const auto rdns = parse_dn(text);
    if (!rdns) return std::nullopt;
    std::vector<std::vector<std::pair<std::string, std::string>>> out;
    for (const auto& rdn : *rdns) {
        out.emplace_back();
        for (const auto& attribute : rdn) out.back().push_back({attribute.type, attribute.value});
    }
    return shown(out);
}

}  // namespace

TEST(DnMatch, SplitsAndDecodesAsOpenLdap) {
    struct Case {
        const char* dn;
        const char* split;  // nullptr: neither reader takes it
    } cases[] = {
        {"OU=People,DC=example,DC=com", "OU=People|DC=example|DC=com"},
        {"", ""},
        {"ou=people,dc=Example", "ou=people|dc=Example"},  // types and values as written
        {"OU=a\\2Cb,DC=c", "OU=a,b|DC=c"},                 // a hex-escaped comma
        {"OU=a\\2cb,DC=c", "OU=a,b|DC=c"},                 // lower-case hex
        {"OU=a\\,b,DC=c", "OU=a,b|DC=c"},                  // the same comma, escaped by itself
        {"OU=\\50eople", "OU=People"},                     // a hex-escaped letter
        {"OU=a, DC=b", "OU=a|DC=b"},                       // blanks after a separator
        {"OU = a , DC = b", "OU=a|DC=b"},                  // and around "=" and before ","
        {"  OU=a,DC=b  ", "OU=a|DC=b"},
        {"OU=a\\ ,DC=b", "OU=a |DC=b"},  // an escaped blank at the end stays
        {"OU=a \\ ,DC=b", "OU=a  |DC=b"},
        {"OU=\\20a\\20", "OU= a "},
        {"OU=a b", "OU=a b"},
        {"OU=a\\\\,DC=c", "OU=a\\|DC=c"},  // a value ending in an escaped backslash
        {"OU=a\\\\ b ,DC=c", "OU=a\\ b|DC=c"},
        {"OU=a\\5C  ,DC=c", "OU=a\\|DC=c"},    // the same backslash in hex, then blanks
        {"OU=a\\\\\\,b", "OU=a\\,b"},          // backslash, then an escaped comma
        {"OU=a+CN=b,DC=c", "OU=a+CN=b|DC=c"},  // a multi-valued RDN
        {"OU=a +CN=b", "OU=a+CN=b"},
        {"OU=a\\+CN=b", "OU=a+CN=b"},  // an escaped "+" is part of the value
        {"OU=a=b", "OU=a=b"},
        {"OU=\\#a\\=\\;\\<\\>\\\"", "OU=#a=;<>\""},
        {"OU=a#", "OU=a#"},
        {"OU=", "OU="},
        {"OU=\\C3\\A4rzte", "OU=\\C3\\A4rzte"},  // UTF-8, hex-escaped
        {"OU=\xC3\xA4rzte", "OU=\\C3\\A4rzte"},  // and as it is
        {"OU=a\\0Ab", "OU=a\\0Ab"},              // an escaped line feed, as in deleted objects' names
        {"2.5.4.11=a", "2.5.4.11=a"},
        {"msDS-x1=a", "msDS-x1=a"},
        {"OU=a;DC=b", nullptr},
        {"OU=a,", nullptr},
        {",", nullptr},
        {"OU=a,,DC=b", nullptr},
        {"OU=a+", nullptr},
        {"OU", nullptr},
        {"=a", nullptr},
        {"O U=a", nullptr},
        {"1OU=a", nullptr},
        {"-x=a", nullptr},
        {"2..5=a", nullptr},
        {"OID.2.5.4.11=a", nullptr},
        {"OU=\"a\"", nullptr},
        {"OU=a<b", nullptr},
        {"OU=a\\", nullptr},
        {"OU=a\\2", nullptr},
        {"OU=a\\2G", nullptr},
        {"OU=\\O", nullptr},
        {"OU=\\*", nullptr},
        {"OU=#a", nullptr},
        {"   ", nullptr},
    };
    for (const auto& c : cases) {
        const auto openldap = openldap_split(c.dn);
        const auto own = own_split(c.dn);
        if (c.split) {
            ASSERT_TRUE(openldap.has_value()) << c.dn;
            EXPECT_EQ(*openldap, c.split) << c.dn;
            ASSERT_TRUE(own.has_value()) << c.dn;
            EXPECT_EQ(*own, c.split) << c.dn;
        } else {
            EXPECT_FALSE(openldap.has_value()) << c.dn;
            EXPECT_FALSE(own.has_value()) << c.dn;
        }
    }
}

TEST(DnMatch, RefusesWhatOpenLdapTakesButNoOuNeeds) {
    const std::string cases[] = {
        "OU=#04024142,DC=b",  // a BER value
        "OU= #04",
        std::string("OU=a\0b,DC=c", 11),  // a NUL as it is
        "OU=a\\00b,DC=c",                 // and escaped
        "OU=a\tb,DC=c",                   // other control characters as they are
        "OU=a\nb",
        "OU=a\x7F",
        "OU=a,DC=b\x01",
        "OU=a\\FF",  // not UTF-8
        "OU=\xFF",
        "OU=a\\C3",
        "OU=\\C0\\AF",      // an overlong "/"
        "OU=\\ED\\A0\\80",  // a surrogate
        // An escaped backslash, then blanks: OpenLDAP keeps one blank that RFC 4514 drops.
        "OU=a\\\\ ,DC=c",
        "OU=a\\\\   ",
        "OU=\\\\  +CN=b",
    };
    for (const auto& dn : cases) {
        EXPECT_TRUE(openldap_split(dn).has_value()) << dn;
        EXPECT_FALSE(parse_dn(dn).has_value()) << dn;
    }
}

TEST(DnMatch, ContainmentComparesRdnByRdn) {
    const QString people = "OU=People,DC=example,DC=com";
    struct Case {
        QString dn, ou;
        bool within;
    } cases[] = {
        {people, people, true},
        {"CN=Jo,OU=People,DC=example,DC=com", people, true},
        {"CN=Jo,OU=East,OU=People,DC=example,DC=com", people, true},
        {"cn=Jo,ou=PEOPLE,dc=EXAMPLE,dc=com", people, true},     // letter case of types and values
        {"CN=Jo, OU=People, DC=example, DC=com", people, true},  // blanks after separators
        {"CN=Jo,OU = People ,DC=example,DC=com", people, true},  // and around "="
        {"CN=Jo,OU=\\50eople,DC=example,DC=com", people, true},  // a hex-escaped letter
        {"CN=Jo,OU=\\70EOPLE,DC=example,DC=com", people, true},
        {"OU=A\\2CB,DC=x", "OU=A\\,B,DC=x", true},       // \2C and \, are one comma
        {"CN=Jo,OU=a\\\\,DC=x", "OU=a\\\\,DC=x", true},  // a value ending in a backslash
        {"OU=People+CN=P,DC=example,DC=com", "CN=P+OU=People,DC=example,DC=com", true},  // in any order
        {"OU=\xC3\x84rzte,DC=x", "OU=\xC3\xA4RZTE,DC=x", true},                          // case beyond ASCII
        {"OU=\\C3\\84rzte,DC=x", "OU=\xC3\xA4rzte,DC=x", true},
        // Crafted to look contained as text, and not contained at all:
        {"OU=People\\,OU=X,DC=example,DC=com", "OU=X,DC=example,DC=com", false},
        {"OU=People\\2COU=X,DC=example,DC=com", "OU=X,DC=example,DC=com", false},
        {"OU=People\\2C OU=X,DC=example,DC=com", "OU=X,DC=example,DC=com", false},
        {"CN=Jo\\,OU=People,DC=example,DC=com", people, false},     // "Jo,OU=People" under the domain
        {"OU=a\\\\\\,OU=People,DC=example,DC=com", people, false},  // backslash, then an escaped comma
        {"OU=X+OU=People,DC=example,DC=com", people, false},        // "+" joins, it does not separate
        {"OU=People+CN=P,DC=example,DC=com", people, false},
        {"CN=Jo,OU=People,DC=example,DC=com", "OU=People+CN=P,DC=example,DC=com", false},
        {"OU=People,DC=example,DC=com,DC=evil", people, false},  // an ending added
        {"OU=Peoples,DC=example,DC=com", people, false},
        {"OU=XPeople,DC=example,DC=com", people, false},
        {"DC=example,DC=com", people, false},                        // the parent
        {"CN=Jo,2.5.4.11=People,DC=example,DC=com", people, false},  // an OID is not matched to its name
        {"CN=Jo,OU=People ,DC=example,DC=com", people, true},
        {"CN=Jo,OU=People\\20,DC=example,DC=com", people, false},  // an escaped blank belongs to the value
        {"OU=\xE2\x84\xAA"
         "iosk,DC=x",
         "OU=Kiosk,DC=x", false},  // the Kelvin sign is not "K"
        {"OU=Stra\xC3\x9F"
         "e,DC=x",
         "OU=STRASSE,DC=x", false},
        // What does not parse is in nothing and holds nothing:
        {"CN=Jo,OU=People;DC=example,DC=com", people, false},
        {"", people, false},
        {people, "", false},
        {"", "", false},
        {"CN=Jo,OU=People,DC=example,DC=com", "OU=People,DC=example,DC=com,", false},
        {"CN=J\\00o,OU=People,DC=example,DC=com", people, false},
        {QString("CN=J\no,OU=People,DC=example,DC=com"), people, false},
        {"CN=Jo,OU=#0406506F65706C65,DC=example,DC=com", people, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dn_within(c.dn, c.ou), c.within) << c.dn.toStdString() << " in " << c.ou.toStdString();
}

TEST(DnMatch, ControlCharactersAreNamedEscaped) {
    struct Case {
        QString dn;
        const char* refusal;  // nullptr: no control character
    } cases[] = {
        {"OU=People,DC=example,DC=com", nullptr},
        {"OU=\xC3\xA4rzte \\0A,DC=x", nullptr},  // written escaped, it is no control character
        {QString("OU=Peo") + QChar(0) + "ple,DC=x",
         "'OU=Peo\\00ple,DC=x' contains a control character (\\00) and cannot be used as a DN."},
        {"OU=a\tb\nc,DC=x", "'OU=a\\09b\\0Ac,DC=x' contains a control character (\\09) and cannot be used as a DN."},
        {"OU=a\x1F\x7F", "'OU=a\\1F\\7F' contains a control character (\\1F) and cannot be used as a DN."},
        {"OU=a\x7F", "'OU=a\\7F' contains a control character (\\7F) and cannot be used as a DN."},
    };
    for (const auto& c : cases) {
        const auto refusal = control_character_refusal(c.dn);
        if (!c.refusal) {
            EXPECT_FALSE(refusal.has_value()) << c.dn.toStdString();
            EXPECT_EQ(with_controls_escaped(c.dn), c.dn);
            continue;
        }
        ASSERT_TRUE(refusal.has_value()) << c.refusal;
        EXPECT_EQ(*refusal, QString(c.refusal));
        EXPECT_FALSE(first_control_character(*refusal).has_value());
    }
    EXPECT_EQ(INVALID_DN_TITLE, "Invalid DN");
}
