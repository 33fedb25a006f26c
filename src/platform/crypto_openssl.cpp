/*
 * Gives the rest of the program its cryptography on top of OpenSSL: a keyed digest, a
 * constant-time compare, AES-128-CBC in both directions, random bytes, a file's SHA-256 and the
 * clearing of memory. The functions keep no state between calls; cipher and digest contexts live
 * for one call. Failures come back in two ways: an empty optional from the cipher and the file
 * digest, an exception from the random source.
 */
#include "platform/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/lazy_library.h"

namespace tavimor::crypto {

// libcrypto is loaded when the first saved password, key or digest needs it,
// not before the window shows; a failure to load it is the std::runtime_error
// that every caller here already reports.
TAVIMOR_LAZY_FUNCTION_THROWING(std::runtime_error, TAVIMOR_CRYPTO_SONAME, CRYPTO_memcmp);
TAVIMOR_LAZY_FUNCTION_THROWING(std::runtime_error, TAVIMOR_CRYPTO_SONAME, EVP_aes_128_cbc);
TAVIMOR_LAZY_FUNCTION_THROWING(std::runtime_error, TAVIMOR_CRYPTO_SONAME, EVP_CIPHER_CTX_free);
TAVIMOR_LAZY_FUNCTION_THROWING(std::runtime_error, TAVIMOR_CRYPTO_SONAME, EVP_CIPHER_CTX_new);
TAVIMOR_LAZY_FUNCTION_THROWING(std::runtime_error, TAVIMOR_CRYPTO_SONAME, EVP_CipherFinal_ex);
TAVIMOR_LAZY_FUNCTION_THROWING(std::runtime_error, TAVIMOR_CRYPTO_SONAME, EVP_CipherInit_ex);
TAVIMOR_LAZY_FUNCTION_THROWING(std::runtime_error, TAVIMOR_CRYPTO_SONAME, EVP_CipherUpdate);
TAVIMOR_LAZY_FUNCTION_THROWING(std::runtime_error, TAVIMOR_CRYPTO_SONAME, EVP_DigestFinal_ex);
TAVIMOR_LAZY_FUNCTION_THROWING(std::runtime_error, TAVIMOR_CRYPTO_SONAME, EVP_DigestInit_ex);
TAVIMOR_LAZY_FUNCTION_THROWING(std::runtime_error, TAVIMOR_CRYPTO_SONAME, EVP_DigestUpdate);
TAVIMOR_LAZY_FUNCTION_THROWING(std::runtime_error, TAVIMOR_CRYPTO_SONAME, EVP_MD_CTX_free);
TAVIMOR_LAZY_FUNCTION_THROWING(std::runtime_error, TAVIMOR_CRYPTO_SONAME, EVP_MD_CTX_new);
TAVIMOR_LAZY_FUNCTION_THROWING(std::runtime_error, TAVIMOR_CRYPTO_SONAME, EVP_sha256);
TAVIMOR_LAZY_FUNCTION_THROWING(std::runtime_error, TAVIMOR_CRYPTO_SONAME, HMAC);
TAVIMOR_LAZY_FUNCTION_THROWING(std::runtime_error, TAVIMOR_CRYPTO_SONAME, RAND_bytes);

// The array's 32 bytes are exactly the size of a SHA-256 result. `data` goes in by pointer and
// size, so zero bytes inside it count too.
std::array<unsigned char, 32> hmac_sha256(const unsigned char* key, size_t key_size, const std::string& data) {
    std::array<unsigned char, 32> out{};
    unsigned int len = 0;
    HMAC(EVP_sha256(), key, static_cast<int>(key_size), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out.data(), &len);
    return out;
}

// The time taken depends on `size` alone, not on where the first difference lies. Both buffers
// must hold at least `size` bytes.
bool equal_in_constant_time(const unsigned char* a, const unsigned char* b, size_t size) {
    return CRYPTO_memcmp(a, b, size) == 0;
}

// `key` and `iv` must each point to 16 bytes, since no length is passed to check them by.
std::optional<std::string> aes_128_cbc(bool encrypt, const unsigned char* key, const unsigned char* iv,
                                       const std::string& input) {
    lazy_library::Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new(), [](EVP_CIPHER_CTX* c) { EVP_CIPHER_CTX_free(c); });
    // Padding adds 1 to 16 bytes when encrypting, so one spare block is enough: 20 bytes of input
    // give 32 of output, in a buffer of 36.
    std::string out(input.size() + 16, '\0');
    int len = 0, total = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), o, &len, in, static_cast<int>(input.size())) != 1)
        return std::nullopt;
    // Kept before the final call overwrites `len`; the last block goes right behind these bytes.
    total = len;
    if (EVP_CipherFinal_ex(ctx.get(), o + total, &len) != 1) return std::nullopt;  // padding error
    out.resize(static_cast<size_t>(total + len));
    return out;
}

// Raw bytes, which may include zeros: take the length from size(), not from a terminator.
std::string secure_random(size_t size) {
    std::string bytes(size, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(size)) != 1)
        throw std::runtime_error("the secure random source failed");
    return bytes;
}

std::optional<std::string> sha256_of_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    lazy_library::Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new(), [](EVP_MD_CTX* c) { EVP_MD_CTX_free(c); });
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and fails the stream, yet its bytes still count:
        // 100000 bytes arrive as 65536, then 34464.
        if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(in.gcount()));
    }
    // The loop ends on a read error as it does at the end of the file; without this check a partly
    // read file would get a digest.
    if (in.bad()) return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::nullopt;
    static const char* const HEX = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so 0xA3 becomes "a3" and the 32 bytes become 64 characters.
        text += HEX[digest[i] >> 4];
        text += HEX[digest[i] & 0xF];
    }
    return text;
}

// The C library's own clearing, which the compiler may not leave out: a wipe
// runs in destructors and on every path out, where loading a library could fail.
void wipe(void* data, size_t size) {
    if (data && size) explicit_bzero(data, size);
}

}  // namespace tavimor::crypto
