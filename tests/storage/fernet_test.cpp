/*
 * Checks Fernet tokens against the published vectors, then round trips, key checks and the
 * URL-safe base64 coding. The vector tests load JSON fixtures and build a Fernet from the secret
 * of each entry. Generating a known token also needs a fixed IV and time, so a helper turns the
 * vectors' times into seconds, and a test of its own guards that helper.
 */
#include "storage/fernet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

using namespace tavimor;
using json = nlohmann::json;

namespace {

// The published Fernet vectors, copied into the test fixtures.
json vectors(const char* name) {
    std::ifstream in(std::string(TAVIMOR_FIXTURES) + "/fernet/" + name);
    return json::parse(in);
}

// "1985-10-26T01:20:00-07:00" as seconds since 1970 (the vectors' time format).
std::uint64_t unix_time(const std::string& iso_with_offset) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, oh = 0, om = 0;
    char sign = '+';
    // All nine fields must be read, so a time ending in "Z" instead of a numeric offset is
    // refused.
    if (std::sscanf(iso_with_offset.c_str(), "%d-%d-%dT%d:%d:%d%c%d:%d", &y, &mo, &d, &h, &mi, &s, &sign, &oh, &om) !=
        9)
        throw std::runtime_error("not a time: " + iso_with_offset);
    using namespace std::chrono;
    const auto day = sys_days(year(y) / month(static_cast<unsigned>(mo)) / static_cast<unsigned>(d));
    const auto local = day + hours(h) + minutes(mi) + seconds(s);
    const auto offset = hours(oh) + minutes(om);
    // A negative offset means local time is behind UTC, so it is added: 01:20 at -07:00 is 08:20
    // UTC.
    const auto utc = sign == '-' ? local + offset : local - offset;
    return static_cast<std::uint64_t>(duration_cast<seconds>(utc.time_since_epoch()).count());
}

}  // namespace

// A token contains its time and IV, so with both fixed the whole text can be compared.
TEST(Fernet, GenerateVectorsProduceTheirTokenExactly) {
    for (const auto& v : vectors("generate.json")) {
        std::array<unsigned char, 16> iv{};
        for (size_t i = 0; i < 16; ++i) iv[i] = v["iv"][i].get<unsigned char>();
        Fernet f(v["secret"].get<std::string>());
        EXPECT_EQ(f.encrypt_at(v["src"], unix_time(v["now"]), iv), v["token"].get<std::string>());
    }
}

TEST(Fernet, VectorTimesReadAsUtc) {
    // 5777 whole days of 86400 seconds, plus 30000 seconds for 08:20 UTC.
    EXPECT_EQ(unix_time("1985-10-26T01:20:00-07:00"), 499162800u);
    EXPECT_EQ(unix_time("1970-01-01T00:00:00+00:00"), 0u);
}

TEST(Fernet, VerifyVectorsDecrypt) {
    for (const auto& v : vectors("verify.json"))
        EXPECT_EQ(Fernet(v["secret"].get<std::string>()).decrypt(v["token"]), v["src"].get<std::string>());
}

TEST(Fernet, InvalidVectorsAreRefusedButTimeIsNeverChecked) {
    for (const auto& v : vectors("invalid.json")) {
        const std::string desc = v["desc"];
        Fernet f(v["secret"].get<std::string>());
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        const bool time_only = desc.rfind("far-future TS", 0) == 0 || desc == "expired TTL";
        if (time_only) EXPECT_NO_THROW(f.decrypt(v["token"])) << desc;
        else EXPECT_THROW(f.decrypt(v["token"]), InvalidToken) << desc;
    }
}

TEST(Fernet, RoundTripWithFreshIvAndTime) {
    const std::string key = Fernet::generate_key();
    // 32 bytes are ten groups of three and two bytes over: 40 characters, then three more and one
    // "=".
    ASSERT_EQ(key.size(), 44u);
    EXPECT_EQ(key.back(), '=');
    Fernet f(key);
    const std::string secret = "  Pässwörd mit Leerzeichen ☃ 𝄞  ";
    const std::string a = f.encrypt(secret), b = f.encrypt(secret);
    EXPECT_NE(a, b);  // fresh IV every time
    EXPECT_EQ(f.decrypt(a), secret);
    EXPECT_EQ(f.decrypt(f.encrypt("")), "");
    EXPECT_EQ(a.find('|'), std::string::npos);
    EXPECT_THROW(Fernet(Fernet::generate_key()).decrypt(a), InvalidToken);  // another key
}

TEST(Fernet, KeysMustBeThirtyTwoBytes) {
    EXPECT_THROW(Fernet("short"), InvalidKey);
    // 31 bytes also encode to 44 characters, so the length of the text alone cannot show that this
    // key is short.
    EXPECT_THROW(Fernet(urlsafe_b64encode(std::string(31, 'x'))), InvalidKey);
    EXPECT_THROW(Fernet(std::string(44, '!')), InvalidKey);
    EXPECT_NO_THROW(Fernet(Fernet::generate_key() + "\r\n"));  // a trailing line end is tolerated
}

TEST(Base64, UrlSafeAlphabetAndStrictDecoding) {
    // The bits of FB FF split into 62, 63 and 60, written "-", "_" and "8". The standard alphabet
    // writes "+/8=" for the same bytes, which the decoder refuses, as it does missing or misplaced
    // padding.
    EXPECT_EQ(urlsafe_b64encode("\xfb\xff"), "-_8=");
    EXPECT_EQ(urlsafe_b64decode("-_8="), std::string("\xfb\xff"));
    EXPECT_EQ(urlsafe_b64decode("+/8="), std::nullopt);
    EXPECT_EQ(urlsafe_b64decode("abc"), std::nullopt);
    EXPECT_EQ(urlsafe_b64decode("a=bc"), std::nullopt);
}
