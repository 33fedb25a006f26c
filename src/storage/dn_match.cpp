#include "storage/dn_match.h"

namespace tavimor {

namespace {

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_control(char16_t c) { return c < 0x20 || c == 0x7F; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t extra;
        char32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// An RFC 4514 reader with OpenLDAP's leniencies (blanks around "=", "," and
// "+"; numeric OIDs with leading zeros) and none of its hex values.
class DnReader {
public:
    explicit DnReader(std::string_view text) : s_(text) {}

    std::optional<std::vector<DnRdn>> read() {
        std::vector<DnRdn> rdns;
        if (s_.empty()) return rdns;
        while (true) {
            DnRdn rdn;
            while (true) {
                DnAttribute attribute;
                skip_blanks();
                if (!type(attribute.type)) return std::nullopt;
                skip_blanks();
                if (!at('=')) return std::nullopt;
                ++i_;
                skip_blanks();
                if (!value(attribute.value)) return std::nullopt;
                rdn.push_back(std::move(attribute));
                if (i_ == s_.size()) {
                    rdns.push_back(std::move(rdn));
                    return rdns;
                }
                // value() stops only at the end, "," or "+".
                if (s_[i_++] == ',') break;
            }
            rdns.push_back(std::move(rdn));
        }
    }

private:
    bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
    void skip_blanks() {
        while (at(' ')) ++i_;
    }

    // A name ("OU", "msDS-x") or a numeric OID ("2.5.4.11").
    bool type(std::string& out) {
        const size_t start = i_;
        if (i_ < s_.size() && is_alpha(s_[i_])) {
            while (i_ < s_.size() && (is_alpha(s_[i_]) || is_digit(s_[i_]) || s_[i_] == '-')) ++i_;
        } else {
            do {
                if (i_ >= s_.size() || !is_digit(s_[i_])) return false;
                while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
            } while (at('.') && ++i_);
        }
        out = std::string(s_.substr(start, i_ - start));
        return true;
    }

    // The value up to an unescaped "," or "+", decoded; blanks at its end
    // that are not escaped do not belong to it.
    bool value(std::string& out) {
        if (at('#')) return false;  // a BER-encoded value: never needed for an OU, so refused
        size_t kept = 0;
        bool ends_in_escaped_backslash = false;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == ',' || c == '+') break;
            if (c == '\\') {
                if (i_ + 1 >= s_.size()) return false;
                const char next = s_[i_ + 1];
                const int hi = hex_value(next);
                if (hi >= 0 && i_ + 2 < s_.size() && hex_value(s_[i_ + 2]) >= 0) {
                    out += static_cast<char>(hi * 16 + hex_value(s_[i_ + 2]));
                    i_ += 3;
                } else if (std::string_view(" \"#+,;<=>\\").find(next) != std::string_view::npos) {
                    out += next;
                    i_ += 2;
                } else {
                    return false;
                }
                kept = out.size();
                ends_in_escaped_backslash = next == '\\';
                continue;
            }
            if (is_control(static_cast<unsigned char>(c)) || c == '"' || c == ';' || c == '<' || c == '>') return false;
            out += c;
            ++i_;
            if (c != ' ') kept = out.size(), ends_in_escaped_backslash = false;
        }
        // "a\\ " is "a\" to RFC 4514 and "a\ " to OpenLDAP: readers disagree,
        // so such a DN names nothing for certain.
        if (ends_in_escaped_backslash && out.size() > kept) return false;
        out.resize(kept);
        return out.find('\0') == std::string::npos && valid_utf8(out);
    }

    std::string_view s_;
    size_t i_ = 0;
};

bool same_type(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// Equal without regard to case. Both the lower- and the upper-case forms must
// agree, so that look-alikes one mapping merges (the Kelvin sign and "K",
// "ß" and "SS") stay different: a doubtful pair is never the same OU.
bool same_value(const std::string& a, const std::string& b) {
    if (a == b) return true;
    const QString x = QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()));
    const QString y = QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size()));
    return x.toLower() == y.toLower() && x.toUpper() == y.toUpper();
}

bool same_attribute(const DnAttribute& a, const DnAttribute& b) {
    return same_type(a.type, b.type) && same_value(a.value, b.value);
}

// The attributes of a multi-valued RDN in any order, each matched once.
bool same_rdn(const DnRdn& a, const DnRdn& b) {
    if (a.size() != b.size()) return false;
    std::vector<bool> used(b.size(), false);
    for (const auto& attribute : a) {
        bool found = false;
        for (size_t j = 0; j < b.size() && !found; ++j)
            if (!used[j] && same_attribute(attribute, b[j])) used[j] = found = true;
        if (!found) return false;
    }
    return true;
}

std::optional<std::vector<DnRdn>> parse_trimmed(const QString& dn) {
    const QByteArray bytes = dn.trimmed().toUtf8();
    return parse_dn(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

}  // namespace

std::optional<std::vector<DnRdn>> parse_dn(std::string_view dn) { return DnReader(dn).read(); }

bool dn_within(const QString& dn, const QString& ou) {
    const auto inner = parse_trimmed(dn);
    const auto outer = parse_trimmed(ou);
    if (!inner || !outer || outer->empty() || inner->size() < outer->size()) return false;
    const size_t offset = inner->size() - outer->size();
    for (size_t i = 0; i < outer->size(); ++i)
        if (!same_rdn((*inner)[offset + i], (*outer)[i])) return false;
    return true;
}

std::optional<char16_t> first_control_character(const QString& text) {
    for (const QChar c : text)
        if (is_control(c.unicode())) return c.unicode();
    return std::nullopt;
}

namespace {

QString escaped_control(char16_t c) { return QString("\\%1").arg(static_cast<int>(c), 2, 16, QChar('0')).toUpper(); }

}  // namespace

QString with_controls_escaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (is_control(c.unicode())) out += escaped_control(c.unicode());
        else out += c;
    }
    return out;
}

std::optional<QString> control_character_refusal(const QString& dn) {
    const auto control = first_control_character(dn);
    if (!control) return std::nullopt;
    return "'" + with_controls_escaped(dn) + "' contains a control character (" + escaped_control(*control) +
           ") and cannot be used as a DN.";
}

}  // namespace tavimor
