// DN cutting and escaping. Any DN text is cut without reading past its end
// and the parts put back give the DN; any value escaped into a DN or an LDAP
// filter stays one literal value.
#include <cctype>
#include <cstdint>
#include <string>

#include "directory/dn.h"
#include "directory/ldap_filter.h"
#include "fuzz_support.h"

using namespace tavimor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The text as a DN read from the directory or typed by the operator.
    const auto parts = split_dn(text);
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) joined += (i ? "," : "") + parts[i];
    fuzz::check(joined == text, "the RDNs joined give the DN");
    fuzz::check(first_rdn(text) == parts.front(), "the first RDN is the first part");
    const std::string parent = parent_dn(text);
    fuzz::check(parts.size() == 1 ? parent.empty() : first_rdn(text) + "," + parent == text,
                "first RDN and parent give the DN");
    (void)first_rdn_value(text);
    (void)unescape_dn_value(text);

    // The text as a value placed into a DN.
    const std::string escaped = escape_dn_value(text);
    fuzz::check(unescape_dn_value(escaped) == text, "a DN value unescapes to itself");
    const std::string dn = "CN=" + escaped + ",OU=Staff,DC=example,DC=com";
    fuzz::check(split_dn(dn).size() == 4, "an escaped value is one RDN");
    fuzz::check(first_rdn_value(dn) == text, "the first RDN's value is the value");
    fuzz::check(parent_dn(dn) == "OU=Staff,DC=example,DC=com", "the parent is untouched");

    // The text as a value placed into a search filter.
    const std::string filtered = escape_filter_value(text);
    for (size_t i = 0; i < filtered.size(); ++i) {
        const char c = filtered[i];
        fuzz::check(c != '*' && c != '(' && c != ')' && c != '\0', "no filter syntax survives escaping");
        if (c == '\\')
            fuzz::check(i + 2 < filtered.size() && std::isxdigit(static_cast<unsigned char>(filtered[i + 1])) &&
                            std::isxdigit(static_cast<unsigned char>(filtered[i + 2])),
                        "every backslash starts a hex pair");
    }
    return 0;
}
