#pragma once
// The binary replPropertyMetaData of an object (REPL_PROPERTY_META_DATA_BLOB,
// version 1): for each replicated attribute, its attribute ID, version, and
// where and when its current value was written (the originating domain
// controller's invocation ID, the time, the USNs). It is read from the
// server as untrusted bytes: a count that does not fit the value gives
// nothing.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tavimor::repl_metadata {

// The attribute ID of lockoutTime (1.2.840.113556.1.4.662 through the
// domain's fixed prefix table).
constexpr std::uint32_t LOCKOUT_TIME_ATTID = 0x00090296;

struct AttributeStamp {
    std::uint32_t attid = 0;
    std::uint32_t version = 0;
    std::int64_t changed = 0;  // FILETIME of the originating write
    std::array<unsigned char, 16> invocation_id{};
    std::uint64_t originating_usn = 0;
    std::uint64_t local_usn = 0;
};

// Every entry of the blob, in its order; nothing when the blob is not a
// well-formed version 1 blob.
std::optional<std::vector<AttributeStamp>> parse(std::string_view blob);
// The entry of one attribute, when the blob is well formed and has it.
std::optional<AttributeStamp> stamp_of(std::string_view blob, std::uint32_t attid);

}  // namespace tavimor::repl_metadata
