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

}  // namespace tavimor
