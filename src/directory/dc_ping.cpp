/*
 * Orders SRV records, builds the LDAP search that serves as the ping and decodes its answer.
 * request() nests tlv() strings from the inside out, because a BER header needs the length of its
 * content first. On the way back parse_datagram() peels off the layers with BerReader, checks the
 * message id and hands the Netlogon value to parse_netlogon(), which takes the names through
 * read_name(). The layers are views into the received bytes, which must outlive the parse; the
 * reply holds its own strings.
 */
#include "directory/dc_ping.h"

#include <algorithm>
#include <cctype>

namespace tavimor::dc_ping {

namespace {

// One BER element: its tag (low-tag-number form) and its length.
std::string tlv(unsigned char tag, std::string_view content) {
    std::string out(1, static_cast<char>(tag));
    const size_t n = content.size();
    // Lengths below 128 take one byte; longer ones a byte telling how many length bytes follow. So
    // 5 is 05, 200 is 81 c8 and 300 is 82 01 2c. Two length bytes end at 65535, which content must
    // not exceed.
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else if (n < 0x100) {
        out += '\x81';
        out += static_cast<char>(n);
    } else {
        out += '\x82';
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xff);
    }
    out.append(content);
    return out;
}

// For values from 0 up, in as few bytes as hold them; the loop runs at least once, so 0 still gets
// its byte. BER integers are signed: 127 is 7f, but 128 needs a leading zero (00 80) or it would
// read as -128.
std::string ber_integer(int value) {
    std::string bytes;
    unsigned v = static_cast<unsigned>(value);
    do {
        bytes.insert(bytes.begin(), static_cast<char>(v & 0xff));
        v >>= 8;
    } while (v != 0);
    if (static_cast<unsigned char>(bytes.front()) & 0x80) bytes.insert(bytes.begin(), '\0');
    return tlv(0x02, bytes);
}

std::string octets(std::string_view s) { return tlv(0x04, s); }

// Reads BER elements one after the other from `in`, refusing any that does
// not fit in what is left.
class BerReader {
public:
    explicit BerReader(std::string_view in) : in_(in) {}
    bool done() const { return pos_ >= in_.size(); }
    // `content` is a view into the input, not a copy. After a false the position may have moved,
    // so the reader is not to be used further.
    bool next(unsigned char& tag, std::string_view& content) {
        if (pos_ + 2 > in_.size()) return false;
        tag = static_cast<unsigned char>(in_[pos_++]);
        if ((tag & 0x1f) == 0x1f) return false;  // high tag numbers: not in these messages
        size_t length = static_cast<unsigned char>(in_[pos_++]);
        if (length & 0x80) {
            const size_t count = length & 0x7f;
            // A count of 0 would be BER's indefinite length, which LDAP does not allow. Four bytes
            // at most keep the length within 32 bits.
            if (count == 0 || count > 4 || pos_ + count > in_.size()) return false;
            length = 0;
            for (size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<unsigned char>(in_[pos_++]);
        }
        // Compared with what is left rather than added to pos_, so that a huge length cannot wrap
        // around. pos_ never exceeds the size here.
        if (length > in_.size() - pos_) return false;
        content = in_.substr(pos_, length);
        pos_ += length;
        return true;
    }
    // The next element, which must carry `tag`.
    bool expect(unsigned char tag, std::string_view& content) {
        // The element is consumed even when its tag differs, so a caller cannot try another tag on
        // it.
        unsigned char found = 0;
        return next(found, content) && found == tag;
    }

private:
    std::string_view in_;
    size_t pos_ = 0;
};

bool read_integer(std::string_view bytes, long long& value) {
    if (bytes.empty() || bytes.size() > 4) return false;
    // The first byte carries the sign, the others only add to it: ff gives -1, and 00 80 gives 0 *
    // 256 + 128 = 128.
    value = static_cast<signed char>(bytes[0]);
    for (size_t i = 1; i < bytes.size(); ++i) value = value * 256 + static_cast<unsigned char>(bytes[i]);
    return true;
}

// The caller makes sure that four bytes exist at `at`; nothing is checked here.
std::uint32_t little_endian32(std::string_view bytes, size_t at) {
    std::uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
}

// A DNS-style name (RFC 1035 4.1.4) at `pos`, following compression
// pointers; `pos` moves past the name as it stands in place. Pointers may go
// anywhere in the value, so their number is capped (no loop can last).
bool read_name(std::string_view value, size_t& pos, std::string& name) {
    constexpr int MAX_POINTERS = 16;
    constexpr size_t MAX_NAME = 255;
    name.clear();
    // `p` follows the pointers, while `pos` is set just once: behind the closing zero byte, or
    // behind the first pointer, where the name ends in place.
    size_t p = pos;
    bool jumped = false;
    int pointers = 0;
    for (;;) {
        if (p >= value.size()) return false;
        const unsigned char length = static_cast<unsigned char>(value[p]);
        // A zero byte right at the start is a valid, empty name.
        if (length == 0) {
            if (!jumped) pos = p + 1;
            return true;
        }
        if ((length & 0xc0) == 0xc0) {
            if (p + 1 >= value.size() || ++pointers > MAX_POINTERS) return false;
            // The low 14 bits are an offset from the start of the Netlogon value, not of the
            // datagram: c0 18 leads to byte 24, where the first name stands.
            const size_t target = (size_t(length & 0x3f) << 8) | static_cast<unsigned char>(value[p + 1]);
            if (!jumped) pos = p + 2;
            jumped = true;
            p = target;
            continue;
        }
        if (length & 0xc0) return false;  // reserved label types
        if (p + 1 + length > value.size()) return false;
        const std::string_view label = value.substr(p + 1, length);
        // Names end up in boxes, the debug log and a host field: no control characters.
        if (std::any_of(label.begin(), label.end(), [](char c) {
                const auto u = static_cast<unsigned char>(c);
                return u < 0x20 || u == 0x7f || c == '.';
            }))
            return false;
        // Labels containing a dot were refused above, so a dot in the result marks a label
        // boundary.
        if (!name.empty()) name += '.';
        name.append(label);
        if (name.size() > MAX_NAME) return false;
        p += 1 + length;
    }
}

}  // namespace

std::vector<SrvRecord> order_srv(std::vector<SrvRecord> records, std::mt19937& random) {
    std::stable_sort(records.begin(), records.end(),
                     [](const SrvRecord& a, const SrvRecord& b) { return a.priority < b.priority; });
    std::vector<SrvRecord> out;
    out.reserve(records.size());
    auto group = records.begin();
    while (group != records.end()) {
        auto end =
            std::find_if(group, records.end(), [&](const SrvRecord& r) { return r.priority != group->priority; });
        // Picked from a copy, so that erasing does not disturb the iterators into `records`.
        std::vector<SrvRecord> left(group, end);
        // RFC 2782: records of weight 0 first, then pick by running sums of the weights.
        std::stable_partition(left.begin(), left.end(), [](const SrvRecord& r) { return r.weight == 0; });
        while (!left.empty()) {
            long total = 0;
            for (const auto& r : left) total += std::max(r.weight, 0);
            // With weights 0, 10 and 30 the pick is from 0 to 40: 0 takes the first record, 1 to
            // 10 the second, 11 to 40 the third. The weights are summed again for every pick, as
            // the taken record no longer counts.
            const long pick = std::uniform_int_distribution<long>(0, total)(random);
            long running = 0;
            size_t chosen = left.size() - 1;
            for (size_t i = 0; i < left.size(); ++i) {
                running += std::max(left[i].weight, 0);
                if (running >= pick) {
                    chosen = i;
                    break;
                }
            }
            out.push_back(std::move(left[chosen]));
            left.erase(left.begin() + static_cast<long>(chosen));
        }
        group = end;
    }
    return out;
}

std::string request(int id, const std::string& domain) {
    // The length is given because the value contains zero bytes, at the first of which a plain C
    // string would end.
    const std::string nt_version("\x06\x00\x00\x00", 4);  // NETLOGON_NT_VERSION_5 | _5EX
    // Both conditions are joined by an "and". They carry the question to the domain controller:
    // which domain is meant and which form of answer is wanted.
    const std::string filter =
        tlv(0xa0, tlv(0xa3, octets("DnsDomain") + octets(domain)) + tlv(0xa3, octets("NtVer") + octets(nt_version)));
    const std::string search = tlv(0x63, octets("") + tlv(0x0a, std::string(1, '\0')) +  // base scope
                                             tlv(0x0a, std::string(1, '\0')) +           // never deref
                                             ber_integer(0) + ber_integer(0) +           // no limits
                                             tlv(0x01, std::string(1, '\0')) + filter +  // values too
                                             tlv(0x30, octets("Netlogon")));
    return tlv(0x30, ber_integer(id) + search);
}

std::optional<PingReply> parse_datagram(std::string_view datagram, int id) {
    // The answer's messages one after the other: the entry, then the search's end.
    BerReader messages(datagram);
    while (!messages.done()) {
        std::string_view message;
        if (!messages.expect(0x30, message)) return std::nullopt;
        BerReader parts(message);
        std::string_view id_bytes, op;
        unsigned char op_tag = 0;
        long long message_id = 0;
        // A wrong id rejects the whole datagram. As each host is asked under its own id, an answer
        // is not credited to another host.
        if (!parts.expect(0x02, id_bytes) || !read_integer(id_bytes, message_id) || message_id != id)
            return std::nullopt;
        if (!parts.next(op_tag, op)) return std::nullopt;
        if (op_tag != 0x64) continue;  // not a search result entry
        BerReader entry(op);
        std::string_view object_name, attributes;
        if (!entry.expect(0x04, object_name) || !entry.expect(0x30, attributes)) return std::nullopt;
        BerReader list(attributes);
        while (!list.done()) {
            std::string_view attribute, type, values;
            if (!list.expect(0x30, attribute)) return std::nullopt;
            BerReader a(attribute);
            if (!a.expect(0x04, type) || !a.expect(0x31, values)) return std::nullopt;
            // The size is compared first, because std::equal reads as many characters of
            // "netlogon" as the type has. Attribute names are case-insensitive in LDAP.
            if (type.size() != 8 || !std::equal(type.begin(), type.end(), "netlogon", [](char x, char y) {
                    return std::tolower(static_cast<unsigned char>(x)) == y;
                }))
                continue;
            BerReader v(values);
            std::string_view value;
            if (!v.expect(0x04, value)) return std::nullopt;
            return parse_netlogon(value);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<PingReply> parse_netlogon(std::string_view value) {
    // Opcode, a reserved word, the flags and the domain's GUID come first.
    constexpr size_t NAMES_AT = 2 + 2 + 4 + 16;
    if (value.size() < NAMES_AT) return std::nullopt;
    // Little-endian like the flags: the bytes 17 00 give 23.
    const unsigned opcode = static_cast<unsigned char>(value[0]) | (static_cast<unsigned char>(value[1]) << 8);
    // LOGON_SAM_LOGON_RESPONSE_EX, or the same form when a user was asked for and not known.
    if (opcode != 23 && opcode != 25) return std::nullopt;
    PingReply reply;
    reply.flags = little_endian32(value, 4);
    size_t pos = NAMES_AT;
    // Read only to move `pos` past it to the site names; its text is dropped.
    std::string user;
    // The list follows the order of the names in the value, since each starts where the one before
    // ended. One bad name discards the whole reply, so no half-filled one gets out.
    for (std::string* name : {&reply.forest, &reply.domain, &reply.host_name, &reply.netbios_domain,
                              &reply.netbios_host, &user, &reply.dc_site, &reply.client_site})
        if (!read_name(value, pos, *name)) return std::nullopt;
    return reply;
}

}  // namespace tavimor::dc_ping
