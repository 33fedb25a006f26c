#pragma once
// The cryptographic primitives the program uses: the Fernet token's
// AES-128-CBC, HMAC-SHA256 and secure random bytes, and the SHA-256 of a file
// that the About dialog shows. A Windows build swaps crypto_openssl.cpp for
// its own file.
#include <array>
#include <filesystem>
#include <optional>
#include <string>

namespace tavimor::crypto {

std::array<unsigned char, 32> hmac_sha256(const unsigned char* key, size_t key_size, const std::string& data);
// Equal without telling how much of them matched by how long it took.
bool equal_in_constant_time(const unsigned char* a, const unsigned char* b, size_t size);
// AES-128-CBC with PKCS #7 padding; nothing when decrypting meets bad padding.
std::optional<std::string> aes_128_cbc(bool encrypt, const unsigned char* key, const unsigned char* iv,
                                       const std::string& input);
// `size` bytes from the system's secure random source; throws std::runtime_error when it fails.
std::string secure_random(size_t size);
// Overwrites `size` bytes at `data` with zeros in a way the compiler cannot
// leave out (a password's copy that is no longer needed).
void wipe(void* data, size_t size);
// SHA-256 of the file's bytes as lower-case hex; nothing when it cannot be read.
std::optional<std::string> sha256_of_file(const std::filesystem::path& file);

}  // namespace tavimor::crypto
