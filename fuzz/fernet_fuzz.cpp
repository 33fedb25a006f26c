// Fernet tokens and keys as read from config.enc and secret.key: any text is
// refused cleanly or decrypts; what the program writes always reads back.
#include <array>
#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "storage/fernet.h"

using namespace tavimor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static const Fernet fernet("cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=");
    const std::string text(reinterpret_cast<const char*>(data), size);

    // As a saved token and as a saved key.
    try {
        (void)fernet.decrypt(text);
    } catch (const InvalidToken&) {
    }
    try {
        Fernet other(text);
        (void)other;
    } catch (const InvalidKey&) {
    }

    // Base64 and whole tokens round-trip.
    const auto decoded = urlsafe_b64decode(urlsafe_b64encode(text));
    fuzz::check(decoded && *decoded == text, "Base64 round trip");
    FuzzedDataProvider provider(data, size);
    const auto time = provider.ConsumeIntegral<std::uint64_t>();
    std::array<unsigned char, 16> iv{};
    for (auto& byte : iv) byte = provider.ConsumeIntegral<unsigned char>();
    const std::string plaintext = provider.ConsumeRemainingBytesAsString();
    fuzz::check(fernet.decrypt(fernet.encrypt_at(plaintext, time, iv)) == plaintext, "token round trip");
    return 0;
}
