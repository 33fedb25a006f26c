/*
 * Turns random bytes into password characters: generate_password maps bytes through uniform_below
 * onto the joined alphabet and starts over until all four classes occur. Used batches are wiped,
 * and on an exception the unfinished password is too.
 */
#include "directory/password_generator.h"

#include <stdexcept>

#include "platform/crypto.h"

namespace tavimor {

std::size_t uniform_below(std::size_t n, const std::function<unsigned char()>& next_byte) {
    // Zero would divide by zero below, and above 256 the limit would come out as 0, so no byte
    // would ever be accepted.
    if (n == 0 || n > 256) throw std::invalid_argument("uniform_below: n must be in 1..256");
    // The largest multiple of n that fits in a byte's 256 values.
    const std::size_t limit = 256 - 256 % n;
    for (;;) {
        const std::size_t b = next_byte();
        // For the 66-character alphabet the limit is 198: byte 100 gives 34, byte 200 is drawn
        // again, and each result has exactly three bytes leading to it.
        if (b < limit) return b % n;
    }
}

std::string generate_password(std::size_t length, const RandomBytes& random) {
    if (length < 4) throw std::invalid_argument("generate_password: too short for all four classes");
    const std::string alphabet = std::string(PASSWORD_UPPER) + std::string(PASSWORD_LOWER) +
                                 std::string(PASSWORD_DIGITS) + std::string(PASSWORD_SYMBOLS);
    const RandomBytes source = random ? random : RandomBytes([](std::size_t n) { return crypto::secure_random(n); });

    // Random bytes are fetched in batches; each batch is wiped once used.
    std::string batch;
    std::size_t used = 0;
    auto wipe_batch = [&] {
        if (!batch.empty()) crypto::wipe(batch.data(), batch.size());
    };
    auto next_byte = [&]() -> unsigned char {
        // Both start at 0, so the first call fetches too.
        if (used == batch.size()) {
            wipe_batch();
            batch = source(length * 2);
            used = 0;
            if (batch.empty()) throw std::runtime_error("the random source gave no bytes");
        }
        return static_cast<unsigned char>(batch[used++]);
    };
    auto contains_any = [](const std::string& text, std::string_view set) {
        return text.find_first_of(set) != std::string::npos;
    };

    std::string password(length, '\0');
    try {
        // The whole password is drawn anew; patching in a missing class would make some passwords
        // likelier than others.
        for (;;) {
            for (auto& c : password) c = alphabet[uniform_below(alphabet.size(), next_byte)];
            if (contains_any(password, PASSWORD_UPPER) && contains_any(password, PASSWORD_LOWER) &&
                contains_any(password, PASSWORD_DIGITS) && contains_any(password, PASSWORD_SYMBOLS))
                break;
        }
    } catch (...) {
        wipe_batch();
        crypto::wipe(password.data(), password.size());
        throw;
    }
    wipe_batch();
    return password;
}

}  // namespace tavimor
