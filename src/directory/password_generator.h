#pragma once
// Passwords made for the operator to hand on: drawn from a cryptographically
// secure source, with no characters that read alike (O/0, l/1/I, ...).
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tavimor {

// The classes a generated password draws from; each appears at least once.
inline constexpr std::string_view PASSWORD_UPPER = "ABCEFGHJKLMNPRSTUVWXYZ";   // no I, O, D, Q
inline constexpr std::string_view PASSWORD_LOWER = "abcdefghjkmnpqrstuvwxyz";  // no i, l, o
inline constexpr std::string_view PASSWORD_DIGITS = "23456789";                // no 0, 1
inline constexpr std::string_view PASSWORD_SYMBOLS = "!#$%&*+-=?@^_";          // no | ' " ` , . : ;

inline constexpr std::size_t GENERATED_PASSWORD_LENGTH = 16;

// Gives `count` random bytes (crypto::secure_random in the program; a fixed
// sequence in tests).
using RandomBytes = std::function<std::string(std::size_t count)>;

// A number in [0, n) (0 < n <= 256), every one equally likely: bytes from
// the top of the range that would favour the low numbers are drawn again.
// `next_byte` gives one random byte per call.
std::size_t uniform_below(std::size_t n, const std::function<unsigned char()>& next_byte);

// A password of `length` characters (at least 4) chosen uniformly from the
// four classes together, drawn again until every class is present: every
// such password is equally likely.
std::string generate_password(std::size_t length = GENERATED_PASSWORD_LENGTH, const RandomBytes& random = {});

}  // namespace tavimor
