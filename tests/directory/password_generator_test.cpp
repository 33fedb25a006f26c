// The passwords the reset dialog generates: length, classes, no look-alikes,
// and an even choice of characters for a given byte source.
#include "directory/password_generator.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

using namespace tavimor;

namespace {

const std::string ALPHABET = std::string(PASSWORD_UPPER) + std::string(PASSWORD_LOWER) + std::string(PASSWORD_DIGITS) +
                             std::string(PASSWORD_SYMBOLS);

// A byte source that gives `bytes` over and over.
RandomBytes cycling(std::string bytes) {
    auto at = std::make_shared<std::size_t>(0);
    return [bytes, at](std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += bytes[(*at)++ % bytes.size()];
        return out;
    };
}

bool has_any(const std::string& text, std::string_view set) { return text.find_first_of(set) != std::string::npos; }

}  // namespace

TEST(PasswordGenerator, LengthClassesAndNoLookAlikes) {
    // The classes do not overlap, and none holds a character that reads like another.
    EXPECT_EQ(std::set<char>(ALPHABET.begin(), ALPHABET.end()).size(), ALPHABET.size());
    for (char look_alike : std::string("O0oQDlI1i|'\"`,.;:"))
        EXPECT_EQ(ALPHABET.find(look_alike), std::string::npos) << look_alike;

    for (int i = 0; i < 200; ++i) {
        const std::string password = generate_password();  // the system's secure source
        ASSERT_EQ(password.size(), 16u);
        EXPECT_TRUE(has_any(password, PASSWORD_UPPER)) << i;
        EXPECT_TRUE(has_any(password, PASSWORD_LOWER)) << i;
        EXPECT_TRUE(has_any(password, PASSWORD_DIGITS)) << i;
        EXPECT_TRUE(has_any(password, PASSWORD_SYMBOLS)) << i;
        EXPECT_EQ(password.find_first_not_of(ALPHABET), std::string::npos) << i;
    }
    EXPECT_EQ(generate_password(4).size(), 4u);
    EXPECT_THROW(generate_password(3), std::invalid_argument);
}

TEST(PasswordGenerator, UniformBelowRejectsTheBiasedTopOfTheByteRange) {
    // Every byte value once: each number comes out equally often, and the
    // bytes at and above the largest multiple of n are drawn again.
    for (std::size_t n : {1u, 2u, 3u, 7u, 68u, 100u, 255u, 256u}) {
        std::map<std::size_t, int> counts;
        std::size_t next = 0;
        const std::size_t limit = 256 - 256 % n;
        auto next_byte = [&]() -> unsigned char {
            // After 0..255 the source gives 0 for ever, so the count of draws is exact.
            return static_cast<unsigned char>(next < 256 ? next++ : 0);
        };
        while (next < 256) {
            const std::size_t before = next;
            const std::size_t value = uniform_below(n, next_byte);
            ASSERT_LT(value, n);
            if (before < limit) ++counts[value];
        }
        ASSERT_EQ(counts.size(), n) << n;
        for (const auto& [value, count] : counts) EXPECT_EQ(count, static_cast<int>(limit / n)) << n << " " << value;
    }
    EXPECT_THROW(uniform_below(0, [] { return static_cast<unsigned char>(0); }), std::invalid_argument);
}

TEST(PasswordGenerator, FixedBytesGiveAFixedPasswordAndEveryCharacterEvenly) {
    // Byte b stands for ALPHABET[b % size] unless it lies in the rejected top range.
    const std::size_t size = ALPHABET.size();
    const std::size_t limit = 256 - 256 % size;
    std::string all_bytes;
    for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);

    // One password made from every byte value in turn: its characters are the
    // alphabet in order from the start, the rejected bytes skipped.
    const std::string password = generate_password(size, cycling(all_bytes));
    EXPECT_EQ(password, ALPHABET);

    // Over many passwords from bytes that cycle through all 256 values, each
    // character is chosen equally often.
    std::map<char, int> counts;
    const RandomBytes source = cycling(all_bytes);
    const std::size_t rounds = limit;  // a multiple of the alphabet's size of accepted bytes
    std::string drawn;
    for (std::size_t i = 0; i < rounds; ++i) drawn += generate_password(size, source);
    for (char c : drawn) ++counts[c];
    ASSERT_EQ(counts.size(), size);
    for (const auto& [c, count] : counts) EXPECT_EQ(count, counts.begin()->second) << c;

    // Bytes that never give a digit are drawn again until one comes: a
    // password that lacks a class is never returned.
    std::string no_digits, digit_at_end;
    for (std::size_t i = 0; i < size; ++i)
        if (!has_any(std::string(1, ALPHABET[i]), PASSWORD_DIGITS)) no_digits += static_cast<char>(i);
    const std::size_t first_digit = ALPHABET.find_first_of(PASSWORD_DIGITS);
    std::string bytes = no_digits + static_cast<char>(first_digit);
    const std::string with_digit = generate_password(16, cycling(bytes));
    EXPECT_TRUE(has_any(with_digit, PASSWORD_DIGITS));
    EXPECT_TRUE(has_any(with_digit, PASSWORD_SYMBOLS));
}
