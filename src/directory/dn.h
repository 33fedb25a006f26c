#pragma once
// Cutting distinguished names. Every rule honours RFC 4514 escapes, so a value
// such as "Roe\, Jane" stays one value: CN=Roe\, Jane,OU=Staff has the first
// RDN "CN=Roe\, Jane" and the parent "OU=Staff".
#include <string>
#include <vector>

namespace tavimor {

// The RDNs of a DN in their escaped form, split at unescaped commas.
std::vector<std::string> split_dn(const std::string& dn);
// The first RDN as written ("CN=Roe\, Jane"), as modify DN needs it.
std::string first_rdn(const std::string& dn);
// The value of the first RDN, unescaped ("Roe, Jane"); the whole RDN when it has no "=".
std::string first_rdn_value(const std::string& dn);
// The DN without its first RDN; empty text when it has only one.
std::string parent_dn(const std::string& dn);
// RFC 4514 unescaping of an attribute value (\, \\ \2C and the like).
std::string unescape_dn_value(const std::string& value);
// RFC 4514 escaping of an attribute value for use inside a DN.
std::string escape_dn_value(const std::string& value);
// The DNS domain that the DC= parts at the end of a DN spell
// ("OU=Staff,DC=corp,DC=example,DC=com" gives "corp.example.com"); empty when
// it ends in none or one of them is no DNS label.
std::string dns_domain_of(const std::string& dn);

}  // namespace tavimor
