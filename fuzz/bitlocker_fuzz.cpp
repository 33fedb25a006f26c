// The names of BitLocker recovery objects as the server returns them, and the
// key IDs operators type: any text gives a reading, never a crash; a date or a
// key ID is read only when it is exactly right, and a typed key ID reaches the
// filter only as hexadecimal digits.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "directory/bitlocker.h"
#include "fuzz_support.h"

using namespace tavimor;

namespace {

bool upper_hex(char c) { return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string typed = in.ConsumeRandomLengthString(64);
    const std::string name = in.ConsumeRemainingBytesAsString();

    const RecoveryName parsed = parse_recovery_name(name);
    if (!parsed.key_id.empty()) {
        fuzz::check(parsed.key_id.size() == 36, "a key ID is a whole GUID");
        std::string upper = name;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        fuzz::check(upper.find("{" + parsed.key_id + "}") != std::string::npos, "a key ID comes from the name");
    }
    if (parsed.utc_seconds) {
        // Years 0001 to 9999, an offset of at most 14 hours either way.
        fuzz::check(
            *parsed.utc_seconds >= -62135596800LL - 14 * 3600 && *parsed.utc_seconds <= 253402300799LL + 14 * 3600,
            "a date lies within the years a name can hold");
    }

    DirectoryEntry entry("CN=x,CN=PC1,OU=Fleet,DC=example,DC=com");
    entry.set("cn", name);
    const auto keys = recovery_keys_from({entry});
    fuzz::check(keys.size() == 1 && !keys.front().date.empty(), "every object gives a row with a date text");

    if (const auto digits = key_id_digits(typed)) {
        fuzz::check(digits->size() >= 8 && digits->size() <= 32, "8 to 32 digits");
        fuzz::check(std::all_of(digits->begin(), digits->end(), upper_hex), "hexadecimal digits in upper case");
        const std::string filter = recovery_key_filter(*digits);
        fuzz::check(std::count(filter.begin(), filter.end(), '*') == 2, "the only wildcards are the filter's own");
        fuzz::check(std::count(filter.begin(), filter.end(), '(') == std::count(filter.begin(), filter.end(), ')'),
                    "balanced parentheses");
    }
    return 0;
}
