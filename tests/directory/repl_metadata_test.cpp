// An object's replPropertyMetaData read from untrusted bytes: the entry of
// one attribute with where its value was written, and nothing from a blob
// whose count or version does not fit.
#include "directory/repl_metadata.h"

#include <gtest/gtest.h>

#include <map>

using namespace tavimor;

namespace {

// Emits the low byte first, whatever the host's byte order: le(4100, 8) gives 04 10 and then six
// zero bytes, since 4100 is 0x1004.
std::string le(std::uint64_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
}

// One entry is 4 + 4 + 8 + 16 + 8 + 8 = 48 bytes, the size the truncation case below counts on.
std::string entry(std::uint32_t attid, std::uint32_t version, unsigned char dc) {
    std::string guid(16, static_cast<char>(dc));
    // Byte 0 differs from the other fifteen, so checking both ends of the id catches one read
    // reversed or shifted.
    guid[0] = '\x01';
    return le(attid, 4) + le(version, 4) + le(133000000000000000ULL, 8) + guid + le(4100, 8) + le(4200, 8);
}

// The count is passed separately from the entries so that a test can make the two disagree.
std::string blob(const std::string& entries, std::uint32_t count, std::uint32_t version = 1) {
    return le(version, 4) + le(0, 4) + le(count, 4) + le(0, 4) + entries;
}

}  // namespace

TEST(ReplMetadata, FindsTheStampOfLockoutTime) {
    // The wanted entry comes second, so the lookup has to step over a whole entry to reach it.
    const std::string b = blob(entry(0x90001, 1, 0xaa) + entry(repl_metadata::LOCKOUT_TIME_ATTID, 3, 0xbb), 2);
    const auto stamp = repl_metadata::stamp_of(b, repl_metadata::LOCKOUT_TIME_ATTID);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->version, 3u);
    EXPECT_EQ(stamp->changed, 133000000000000000LL);
    EXPECT_EQ(stamp->originating_usn, 4100u);
    EXPECT_EQ(stamp->local_usn, 4200u);
    EXPECT_EQ(stamp->invocation_id[0], 0x01);
    EXPECT_EQ(stamp->invocation_id[15], 0xbb);
    EXPECT_FALSE(repl_metadata::stamp_of(b, 0x90002));
}

TEST(ReplMetadata, RefusesBlobsThatDoNotFit) {
    const std::string two = entry(1, 1, 1) + entry(2, 1, 2);
    const std::map<std::string, std::string> cases = {
        {"count larger than the entries", blob(two, 3)},
        {"count smaller than the entries", blob(two, 1)},
        {"huge count", blob(two, 0xffffffffu)},
        {"another version", blob(two, 2, 2)},
        {"cut inside an entry", blob(two, 2).substr(0, 16 + 48 + 20)},
        {"shorter than the header", std::string(10, '\1')},
    };
    for (const auto& [what, b] : cases) EXPECT_FALSE(repl_metadata::parse(b)) << what;
    // Zero entries with a matching count is a valid blob, not a refusal.
    EXPECT_TRUE(repl_metadata::parse(blob("", 0)));
}
