/*
 * Decodes a binary blob of fixed-size records into stamps, reading integers byte by byte at fixed
 * offsets, so struct padding and host byte order play no part. The parser checks the total size
 * before it touches an entry. The single-attribute lookup runs that same full parse and then scans
 * the result.
 */
#include "directory/repl_metadata.h"

namespace tavimor::repl_metadata {

namespace {

constexpr size_t HEADER = 16;  // version, reserved, count, reserved
constexpr size_t ENTRY = 48;   // attid, version, time, invocation ID, two USNs

// Bytes 96 02 09 00 give 0x00090296. The cast to unsigned char stops a byte of 0x80 or more from
// sign-extending over the higher bits. The caller must keep at + width inside `bytes`.
std::uint64_t little_endian(std::string_view bytes, size_t at, size_t width) {
    std::uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= std::uint64_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
}

}  // namespace

std::optional<std::vector<AttributeStamp>> parse(std::string_view blob) {
    if (blob.size() < HEADER || little_endian(blob, 0, 4) != 1) return std::nullopt;
    // Two entries need exactly 112 bytes (16 + 2 * 48). A bare header with count 0 gives an empty
    // vector, not nullopt.
    const std::uint64_t count = little_endian(blob, 8, 4);
    // The count must describe exactly what follows; a larger one would read past the end.
    if (count > (blob.size() - HEADER) / ENTRY || HEADER + count * ENTRY != blob.size()) return std::nullopt;
    std::vector<AttributeStamp> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = HEADER + i * ENTRY;
        AttributeStamp s;
        s.attid = static_cast<std::uint32_t>(little_endian(blob, at, 4));
        s.version = static_cast<std::uint32_t>(little_endian(blob, at + 4, 4));
        s.changed = static_cast<std::int64_t>(little_endian(blob, at + 8, 8));
        for (size_t b = 0; b < 16; ++b) s.invocation_id[b] = static_cast<unsigned char>(blob[at + 16 + b]);
        s.originating_usn = little_endian(blob, at + 32, 8);
        s.local_usn = little_endian(blob, at + 40, 8);
        out.push_back(s);
    }
    return out;
}

// A malformed blob and an absent attribute both give nullopt, so the caller cannot tell them
// apart.
std::optional<AttributeStamp> stamp_of(std::string_view blob, std::uint32_t attid) {
    const auto all = parse(blob);
    if (!all) return std::nullopt;
    for (const auto& s : *all)
        if (s.attid == attid) return s;
    return std::nullopt;
}

}  // namespace tavimor::repl_metadata
