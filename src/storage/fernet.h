#pragma once
// Fernet tokens (the published format): AES-128-CBC with PKCS #7 padding and
// an HMAC-SHA256 over version, time, IV and ciphertext, in URL-safe Base64.
// No time-to-live is applied: a token of any age is accepted.
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace tavimor {

class InvalidToken : public std::runtime_error {
public:
    InvalidToken() : std::runtime_error("invalid or damaged token") {}
};

class InvalidKey : public std::runtime_error {
public:
    InvalidKey() : std::runtime_error("Fernet key must be 32 url-safe base64-encoded bytes.") {}
};

// URL-safe Base64 (RFC 4648) with "=" padding. Decoding is strict and gives
// nothing for text outside the alphabet or with wrong padding.
std::string urlsafe_b64encode(const std::string& bytes);
std::optional<std::string> urlsafe_b64decode(const std::string& text);

class Fernet {
public:
    // A new key: 32 bytes from the system's secure random source, encoded (44 characters).
    static std::string generate_key();
    // Throws InvalidKey unless `key` decodes to exactly 32 bytes (surrounding
    // white space is ignored).
    explicit Fernet(const std::string& key);

    std::string encrypt(const std::string& plaintext) const;
    // With a given time and IV: the published vectors are produced this way.
    std::string encrypt_at(const std::string& plaintext, std::uint64_t unix_time,
                           const std::array<unsigned char, 16>& iv) const;
    // Throws InvalidToken for a damaged token, one made with another key, or a bad version.
    std::string decrypt(const std::string& token) const;

private:
    std::array<unsigned char, 16> signing_key_{};
    std::array<unsigned char, 16> encryption_key_{};
};

}  // namespace tavimor
