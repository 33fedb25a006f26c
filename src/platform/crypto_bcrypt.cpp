/*
 * Provides the program's hashing, AES, random bytes and wiping through the Windows CNG library
 * (bcrypt.h). Two small classes own the provider and hash handles; a failed open leaves a null
 * handle, and the failure surfaces at the next use instead of in the constructor. hmac_sha256 and
 * sha256_of_file run on both classes, while aes_128_cbc adds a key handle that it destroys itself.
 * No state is kept between calls. Most failures give an empty optional, but secure_random throws,
 * and a failed HMAC turns into random bytes.
 */
#include "platform/crypto.h"

#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace tavimor::crypto {

namespace {

// Owns one provider handle, null when opening failed, so users must check get() or pass it to
// Hash, which does. Copying is deleted because two owners would close the same handle twice.
class Algorithm {
public:
    Algorithm(const wchar_t* id, ULONG flags) {
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle_, id, nullptr, flags))) handle_ = nullptr;
    }
    ~Algorithm() {
        if (handle_) BCryptCloseAlgorithmProvider(handle_, 0);
    }
    Algorithm(const Algorithm&) = delete;
    Algorithm& operator=(const Algorithm&) = delete;
    BCRYPT_ALG_HANDLE get() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// Owns one running hash: any number of add calls, then a single finish. A null secret gives a
// plain hash; a keyed one needs an algorithm opened with the HMAC flag. Declare it after its
// Algorithm, so that it is destroyed before the provider closes.
class Hash {
public:
    Hash(BCRYPT_ALG_HANDLE algorithm, const unsigned char* secret, size_t secret_size) {
        if (!algorithm || !BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &handle_, nullptr, 0, const_cast<PUCHAR>(secret),
                                                           static_cast<ULONG>(secret_size), 0)))
            handle_ = nullptr;
    }
    ~Hash() {
        if (handle_) BCryptDestroyHash(handle_);
    }
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;
    bool add(const void* data, size_t size) {
        return handle_ && BCRYPT_SUCCESS(BCryptHashData(handle_, static_cast<PUCHAR>(const_cast<void*>(data)),
                                                        static_cast<ULONG>(size), 0));
    }
    // The size must be the digest's exact length, 32 bytes for SHA-256, or CNG refuses the call.
    bool finish(unsigned char* out, size_t size) {
        return handle_ && BCRYPT_SUCCESS(BCryptFinishHash(handle_, out, static_cast<ULONG>(size), 0));
    }

private:
    BCRYPT_HASH_HANDLE handle_ = nullptr;
};

}  // namespace

std::array<unsigned char, 32> hmac_sha256(const unsigned char* key, size_t key_size, const std::string& data) {
    std::array<unsigned char, 32> out{};
    Algorithm sha256(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    Hash hmac(sha256.get(), key, key_size);
    // A failed HMAC must never verify a token: it answers random bytes.
    if (!hmac.add(data.data(), data.size()) || !hmac.finish(out.data(), out.size())) {
        // secure_random can throw, so a failure of both sources leaves this function as an
        // exception and not as the zeros that out starts with.
        const std::string noise = secure_random(out.size());
        std::copy(noise.begin(), noise.end(), out.begin());
    }
    return out;
}

bool equal_in_constant_time(const unsigned char* a, const unsigned char* b, size_t size) {
    // Differences are gathered with OR and the loop has no early exit: 0x41 against 0x43 leaves
    // 0x02, which later equal bytes cannot clear. volatile keeps the compiler from cutting the
    // loop short.
    volatile unsigned char difference = 0;
    for (size_t i = 0; i < size; ++i) difference = difference | (a[i] ^ b[i]);
    return difference == 0;
}

std::optional<std::string> aes_128_cbc(bool encrypt, const unsigned char* key, const unsigned char* iv,
                                       const std::string& input) {
    // Encrypting empty input is allowed and gives one block of padding, but a ciphertext of 0 or
    // 20 bytes cannot be right and is refused before any key is set up.
    if (!encrypt && (input.empty() || input.size() % 16 != 0)) return std::nullopt;  // not whole blocks
    Algorithm aes(BCRYPT_AES_ALGORITHM, 0);
    if (!aes.get() ||
        !BCRYPT_SUCCESS(BCryptSetProperty(aes.get(), BCRYPT_CHAINING_MODE,
                                          reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                                          sizeof(BCRYPT_CHAIN_MODE_CBC), 0)))
        return std::nullopt;
    // From its creation to BCryptDestroyKey there must be no return in between, since no class
    // frees this handle.
    BCRYPT_KEY_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(BCryptGenerateSymmetricKey(aes.get(), &handle, nullptr, 0, const_cast<PUCHAR>(key), 16, 0)))
        return std::nullopt;
    // BCrypt updates the IV it is given; it works on a copy.
    unsigned char chain[16];
    std::copy(iv, iv + 16, chain);
    auto* in = reinterpret_cast<PUCHAR>(const_cast<char*>(input.data()));
    const ULONG in_size = static_cast<ULONG>(input.size());
    // Padding adds 1 to 16 bytes, so 16 extra always suffice: 20 bytes become 32 of the 36
    // reserved, and 16 become exactly 32.
    std::string out(input.size() + 16, '\0');
    ULONG written = 0;
    NTSTATUS status;
    if (encrypt) {
        status = BCryptEncrypt(handle, in, in_size, nullptr, chain, 16, reinterpret_cast<PUCHAR>(out.data()),
                               static_cast<ULONG>(out.size()), &written, BCRYPT_BLOCK_PADDING);
    } else {
        // The padding is checked here, byte by byte, as PKCS #7 demands.
        status = BCryptDecrypt(handle, in, in_size, nullptr, chain, 16, reinterpret_cast<PUCHAR>(out.data()),
                               static_cast<ULONG>(out.size()), &written, 0);
    }
    BCryptDestroyKey(handle);
    if (!BCRYPT_SUCCESS(status)) return std::nullopt;
    // Cuts the buffer to what CNG wrote; when decrypting, that still includes the padding.
    out.resize(written);
    if (!encrypt) {
        // The last byte gives the padding length: a 16-byte result ending in five bytes of 0x05
        // leaves 11. Empty output yields 0, which the range test rejects.
        const unsigned char pad = out.empty() ? 0 : static_cast<unsigned char>(out.back());
        if (pad < 1 || pad > 16 || pad > out.size()) return std::nullopt;
        for (size_t i = out.size() - pad; i < out.size(); ++i)
            if (static_cast<unsigned char>(out[i]) != pad) return std::nullopt;
        out.resize(out.size() - pad);
    }
    return out;
}

// A size of 0 skips the system call and returns an empty string.
std::string secure_random(size_t size) {
    std::string bytes(size, '\0');
    if (size && !BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()),
                                                static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        throw std::runtime_error("the secure random source failed");
    return bytes;
}

std::optional<std::string> sha256_of_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    Algorithm sha256(BCRYPT_SHA256_ALGORITHM, 0);
    // A failed provider needs no test here, because add and finish then return false and the
    // answer is nothing.
    Hash hash(sha256.get(), nullptr, 0);
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and ends the loop, yet its bytes still count, hence
        // gcount: 70000 bytes arrive as 65536 and then 4464.
        if (in.gcount() > 0 && !hash.add(buffer.data(), static_cast<size_t>(in.gcount()))) return std::nullopt;
    }
    if (in.bad()) return std::nullopt;
    unsigned char digest[32];
    if (!hash.finish(digest, sizeof digest)) return std::nullopt;
    static const char* const HEX = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        // High half first, so the byte 0xA7 becomes "a7".
        text += HEX[byte >> 4];
        text += HEX[byte & 0xF];
    }
    return text;
}

void wipe(void* data, size_t size) {
    if (data && size) SecureZeroMemory(data, size);
}

}  // namespace tavimor::crypto
