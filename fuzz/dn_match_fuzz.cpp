// DN matching. Whatever the program's own reader takes, OpenLDAP's
// ldap_str2dn (LDAPv3) takes too, cut into the same RDNs with the same types
// and decoded values; a DN it takes lies within itself and within each of its
// endings, and within nothing longer.
#include <ldap.h>

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "storage/dn_match.h"

using namespace tavimor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto own = parse_dn(text);
    (void)first_control_character(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    if (!own) return 0;
    fuzz::check(text.find('\0') == std::string::npos, "no NUL is taken");

    LDAPDN dn = nullptr;
    const int rc = ldap_str2dn(text.c_str(), &dn, LDAP_DN_FORMAT_LDAPV3);
    fuzz::check(rc == LDAP_SUCCESS, "what the program takes, OpenLDAP takes");
    size_t rdns = 0;
    for (; dn && dn[rdns]; ++rdns) {
        fuzz::check(rdns < own->size(), "no more RDNs than OpenLDAP's");
        if (rdns >= own->size()) break;
        const auto& rdn = (*own)[rdns];
        size_t avas = 0;
        for (; dn[rdns][avas]; ++avas) {
            fuzz::check(avas < rdn.size(), "no more values in an RDN than OpenLDAP's");
            if (avas >= rdn.size()) break;
            const LDAPAVA* ava = dn[rdns][avas];
            fuzz::check(!(ava->la_flags & LDAP_AVA_BINARY), "no hex value is taken");
            fuzz::check(std::string(ava->la_attr.bv_val, ava->la_attr.bv_len) == rdn[avas].type, "the same type");
            fuzz::check(std::string(ava->la_value.bv_val, ava->la_value.bv_len) == rdn[avas].value,
                        "the same decoded value");
        }
        fuzz::check(avas == rdn.size(), "as many values in an RDN as OpenLDAP's");
    }
    fuzz::check(rdns == own->size(), "as many RDNs as OpenLDAP's");
    ldap_dnfree(dn);

    // The program holds DNs as text: bytes that are not UTF-8 (allowed as it is
    // when only their decoded value must be) never reach the matching.
    const QString whole = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (own->empty() || whole.trimmed() != whole || whole.toUtf8().toStdString() != text) return 0;
    fuzz::check(dn_within(whole, whole), "a DN lies within itself");
    fuzz::check(!dn_within(whole, "CN=x," + whole), "and not within a longer one");
    fuzz::check(dn_within("CN=x," + whole, whole), "a child lies within it");
    return 0;
}
