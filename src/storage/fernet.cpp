/*
 * Builds and opens Fernet tokens, with its own URL-safe Base64 and with the ciphers, MAC and
 * random bytes taken from platform/crypto.h. A key string is decoded once, in the constructor, and
 * split into a signing half and an encryption half that the const methods only read. encrypt picks
 * the time and a new IV and leaves the layout to encrypt_at; decrypt undoes the same layout from
 * the outside in: Base64, length, version, MAC, then cipher. The layout is one version byte, eight
 * time bytes, the 16-byte IV, the ciphertext and a 32-byte MAC over everything before it.
 */
#include "storage/fernet.h"

#include <chrono>
#include <memory>

#include "platform/crypto.h"

namespace tavimor {

namespace {

const char* const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr size_t HEADER = 1 + 8 + 16;  // version, time, IV
constexpr size_t MAC = 32;

int alphabet_index(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

// Turns an empty result from the crypto layer into InvalidToken, for both directions, so a caller
// of encrypt can see that exception too.
std::string aes_128_cbc(bool encrypt, const unsigned char* key, const unsigned char* iv, const std::string& input) {
    auto out = crypto::aes_128_cbc(encrypt, key, iv, input);
    if (!out) throw InvalidToken();
    return *out;
}

std::array<unsigned char, 32> decode_key(const std::string& key) {
    // The trimmed range is half open, [b, e). A key of nothing but blanks ends with b equal to e,
    // decodes to an empty string and is refused by the size check.
    size_t b = 0, e = key.size();
    while (b < e && std::isspace(static_cast<unsigned char>(key[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(key[e - 1]))) --e;
    auto raw = urlsafe_b64decode(key.substr(b, e - b));
    if (!raw || raw->size() != 32) throw InvalidKey();
    std::array<unsigned char, 32> bytes{};
    std::copy(raw->begin(), raw->end(), bytes.begin());
    return bytes;
}

}  // namespace

std::string urlsafe_b64encode(const std::string& bytes) {
    std::string out;
    // Each started group of three bytes takes four characters: 32 bytes give (32 + 2) / 3 * 4 =
    // 44.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The cast matters where char is signed: a byte above 0x7F would otherwise be
        // sign-extended and spoil the other bits of n. For the single byte "f" n is 0x660000, its
        // first two sextets are 25 and 32, and the result is "Zg==".
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? ALPHABET[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? ALPHABET[n & 63] : '=';
    }
    return out;
}

std::optional<std::string> urlsafe_b64decode(const std::string& text) {
    // An empty text passes this test and decodes to an empty string, which is a result and not a
    // failure.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            // Padding counts only as the third or fourth character of the last group; elsewhere
            // "=" falls through and is refused. "Zg==" gives the values 25, 32, 0, 0 and pad 2, so
            // just the top byte, "f", is written.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad) return std::nullopt;  // data after padding
            v[k] = alphabet_index(c);
            if (v[k] < 0) return std::nullopt;
        }
        unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out += static_cast<char>((n >> 16) & 0xFF);
        if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(n & 0xFF);
    }
    return out;
}

std::string Fernet::generate_key() { return urlsafe_b64encode(crypto::secure_random(32)); }

Fernet::Fernet(const std::string& key) {
    auto bytes = decode_key(key);
    // The order of the halves is part of the format: bytes 0 to 15 sign, bytes 16 to 31 encrypt.
    // Swapping them would make existing tokens unreadable.
    std::copy(bytes.begin(), bytes.begin() + 16, signing_key_.begin());
    std::copy(bytes.begin() + 16, bytes.end(), encryption_key_.begin());
}

std::string Fernet::encrypt(const std::string& plaintext) const {
    std::array<unsigned char, 16> iv{};
    const std::string random = crypto::secure_random(iv.size());
    std::copy(random.begin(), random.end(), iv.begin());
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return encrypt_at(plaintext, static_cast<std::uint64_t>(now.count()), iv);
}

std::string Fernet::encrypt_at(const std::string& plaintext, std::uint64_t unix_time,
                               const std::array<unsigned char, 16>& iv) const {
    std::string data(1, '\x80');
    // The time is written with its highest byte first, whatever the byte order of the machine.
    for (int shift = 56; shift >= 0; shift -= 8) data += static_cast<char>((unix_time >> shift) & 0xFF);
    data.append(reinterpret_cast<const char*>(iv.data()), iv.size());
    data += aes_128_cbc(true, encryption_key_.data(), iv.data(), plaintext);
    // The MAC is computed after the ciphertext is appended, so it covers version, time, IV and
    // ciphertext but not itself.
    auto mac = crypto::hmac_sha256(signing_key_.data(), signing_key_.size(), data);
    data.append(reinterpret_cast<const char*>(mac.data()), mac.size());
    return urlsafe_b64encode(data);
}

std::string Fernet::decrypt(const std::string& token) const {
    auto raw = urlsafe_b64decode(token);
    // The shortest token has one cipher block: 25 + 16 + 32 = 73 bytes. The minimum is tested
    // first because the subtraction after it is unsigned and would wrap for a shorter one.
    if (!raw || raw->size() < HEADER + 16 + MAC || (raw->size() - HEADER - MAC) % 16 != 0) throw InvalidToken();
    if (static_cast<unsigned char>((*raw)[0]) != 0x80) throw InvalidToken();
    const std::string signed_part = raw->substr(0, raw->size() - MAC);
    auto mac = crypto::hmac_sha256(signing_key_.data(), signing_key_.size(), signed_part);
    // The MAC is checked before anything is decrypted, so altered ciphertext does not reach the
    // cipher, and the comparison takes constant time so that its duration does not tell how many
    // bytes matched.
    if (!crypto::equal_in_constant_time(mac.data(),
                                        reinterpret_cast<const unsigned char*>(raw->data()) + signed_part.size(), MAC))
        throw InvalidToken();
    // Offset 9 skips the version byte and the eight time bytes. The time is covered by the MAC but
    // is not otherwise looked at.
    const auto* iv = reinterpret_cast<const unsigned char*>(raw->data() + 9);
    return aes_128_cbc(false, encryption_key_.data(), iv, raw->substr(HEADER, signed_part.size() - HEADER));
}

}  // namespace tavimor
