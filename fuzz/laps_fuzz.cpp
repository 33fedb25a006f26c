// A computer's LAPS attributes as the server returns them, the Windows LAPS
// JSON record above all: any content gives a reading, never a crash, and a
// record that is not a JSON object with a text "p" gives no password.
#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "directory/laps.h"
#include "fuzz_support.h"
#include "fuzz_values.h"

using namespace tavimor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    DirectoryEntry entry("CN=PC1,OU=Computers,DC=example,DC=com");
    const bool legacy = in.ConsumeBool();
    if (legacy) entry.set("ms-Mcs-AdmPwd", fuzz::consume_value(in));
    entry.set("ms-Mcs-AdmPwdExpirationTime", fuzz::consume_value(in));
    entry.set("msLAPS-PasswordExpirationTime", fuzz::consume_value(in));
    entry.set("msLAPS-EncryptedPassword", fuzz::consume_value(in));
    const std::string record = in.ConsumeRemainingBytesAsString();
    entry.set("msLAPS-Password", record);

    const LapsReading reading = read_laps_entry(entry);
    if (!legacy && !record.empty()) {
        fuzz::check(reading.source == "Windows LAPS", "a Windows LAPS record is read as one");
        if (reading.password) fuzz::check(record.find("\"p\"") != std::string::npos, "a password comes from \"p\"");
    }
    return 0;
}
