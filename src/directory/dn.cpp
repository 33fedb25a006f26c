/*
 * Cuts and converts distinguished names as plain text, without checking that they are well formed.
 * The cutting functions find separators through find_unescaped and leave escapes in place.
 * Unescaping comes last, once a value stands alone, because a comma freed of its backslash would
 * look like a separator. dns_domain_of builds on both steps.
 */
#include "directory/dn.h"

#include <algorithm>
#include <cctype>

namespace tavimor {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Position of the first `wanted` character that is not escaped by a backslash, or npos.
size_t find_unescaped(const std::string& text, char wanted, size_t from = 0) {
    for (size_t i = from; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;  // the escaped character (or the first digit of a hex pair) is never a separator
            continue;
        }
        if (text[i] == wanted) return i;
    }
    return std::string::npos;
}

}  // namespace

std::vector<std::string> split_dn(const std::string& dn) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t comma = find_unescaped(dn, ',', start);
        // Empty text gives one empty part, and a comma at the end gives an empty last part.
        parts.push_back(dn.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return parts;
}

std::string first_rdn(const std::string& dn) { return dn.substr(0, find_unescaped(dn, ',')); }

std::string first_rdn_value(const std::string& dn) {
    std::string rdn = first_rdn(dn);
    size_t eq = find_unescaped(rdn, '=');
    return unescape_dn_value(eq == std::string::npos ? rdn : rdn.substr(eq + 1));
}

std::string parent_dn(const std::string& dn) {
    size_t comma = find_unescaped(dn, ',');
    return comma == std::string::npos ? std::string() : dn.substr(comma + 1);
}

std::string unescape_dn_value(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 >= value.size()) {
            out += value[i];
            continue;
        }
        int hi = hex_value(value[i + 1]);
        int lo = i + 2 < value.size() ? hex_value(value[i + 2]) : -1;
        // In \2C the digits give 2 * 16 + 12 = 44, a comma. In \, the next character is no hex
        // digit, so it is taken literally.
        if (hi >= 0 && lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += value[i + 1];
            ++i;
        }
    }
    return out;
}

std::string escape_dn_value(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        bool leading = i == 0 && (c == ' ' || c == '#');
        bool trailing = i + 1 == value.size() && c == ' ';
        if (c == '\0') out += "\\00";
        else if (leading || trailing || c == '"' || c == '+' || c == ',' || c == ';' || c == '<' || c == '>' ||
                 c == '\\' || c == '=')
            (out += '\\') += c;
        else out += c;
    }
    return out;
}

std::string dns_domain_of(const std::string& dn) {
    std::string domain;
    for (const auto& rdn : split_dn(dn)) {
        const size_t eq = rdn.find('=');
        // Without an = the type is empty and cannot pass as DC, so the substr(eq + 1) further down
        // runs only with a real position.
        std::string type = rdn.substr(0, eq == std::string::npos ? 0 : eq);
        type.erase(0, type.find_first_not_of(' '));
        // For text that was all spaces npos + 1 wraps to 0, which does no harm because the line
        // above has already emptied it.
        type.erase(type.find_last_not_of(' ') + 1);
        const bool is_dc = type.size() == 2 && std::tolower(static_cast<unsigned char>(type[0])) == 'd' &&
                           std::tolower(static_cast<unsigned char>(type[1])) == 'c';
        if (!is_dc) {
            domain.clear();  // only the DC= parts at the end count
            continue;
        }
        std::string label = unescape_dn_value(rdn.substr(eq + 1));
        label.erase(0, label.find_first_not_of(' '));
        label.erase(label.find_last_not_of(' ') + 1);
        const bool dns_label = !label.empty() && label.size() <= 63 &&
                               std::all_of(label.begin(), label.end(),
                                           [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
        // One bad label gives up the whole domain, since leaving it out would spell a different
        // one.
        if (!dns_label) return {};
        domain += (domain.empty() ? "" : ".") + label;
    }
    return domain;
}

}  // namespace tavimor
