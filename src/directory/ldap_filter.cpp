/*
 * Makes text or raw bytes fit to stand inside an LDAP filter, where an unescaped character could
 * change what the filter means.
 */
#include "directory/ldap_filter.h"

namespace tavimor {

std::string escape_filter_value(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
        case '\\': out += "\\5c"; break;
        case '*': out += "\\2a"; break;
        case '(': out += "\\28"; break;
        case ')': out += "\\29"; break;
        case '\0': out += "\\00"; break;
        default: out += c;
        }
    }
    return out;
}

std::string escape_filter_bytes(const Bytes& bytes) {
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (unsigned char b : bytes) {
        out += '\\';
        // High half first, then low: byte 0xA5 gives \a5, three characters per byte as reserved
        // above.
        out += HEX[b >> 4];
        out += HEX[b & 0x0f];
    }
    return out;
}

}  // namespace tavimor
