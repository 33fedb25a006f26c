#pragma once
// Distinguished names compared as Active Directory compares them: parsed into
// RDNs (RFC 4514), attribute types without regard to case, values decoded
// (\2C and \, are one comma) and compared without regard to case. The OU
// restrictions rely on it, so whatever does not parse is never inside an OU.
#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavimor {

// One "type=value" of an RDN: the type as written, the value decoded (UTF-8).
struct DnAttribute {
    std::string type;
    std::string value;
};
// An RDN holds several attributes when they are joined by "+".
using DnRdn = std::vector<DnAttribute>;

// The RDNs of `dn`, first (leftmost) first; none for an empty text. Nothing
// when it is not a DN. Splits and decodes as OpenLDAP's ldap_str2dn does in
// its LDAPv3 form, and refuses more: a "#" hex value, a control character
// written as it is, a value that decodes to a NUL or to text that is not UTF-8,
// and an escaped backslash followed by blanks at a value's end (which
// OpenLDAP and RFC 4514 read differently).
std::optional<std::vector<DnRdn>> parse_dn(std::string_view dn);

// True when `dn` is `ou` or lies beneath it: the RDNs of `ou` end those of
// `dn`. Blanks around either are ignored; a text that does not parse, or is
// empty, is never inside anything and holds nothing.
bool dn_within(const QString& dn, const QString& ou);

// The first control character (C0, or DEL) in `text`, if any.
std::optional<char16_t> first_control_character(const QString& text);
// `text` with every control character written as a backslash and two hex
// digits ("\00", "\0A"), so that a box or a log shows it without acting on it.
QString with_controls_escaped(const QString& text);

// The box for a DN that holds a control character: its title, and its text
// naming the DN and the first such character, both escaped.
inline const QString INVALID_DN_TITLE = QStringLiteral("Invalid DN");
std::optional<QString> control_character_refusal(const QString& dn);

}  // namespace tavimor
