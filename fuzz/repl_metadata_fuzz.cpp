// An object's replPropertyMetaData as a server may shape it: any bytes give
// the entries or nothing, never a crash, and entries always fill the blob exactly.
#include <cstdint>
#include <string>

#include "directory/repl_metadata.h"
#include "fuzz_support.h"

using namespace tavimor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (const auto entries = repl_metadata::parse(bytes))
        fuzz::check(16 + entries->size() * 48 == bytes.size(), "the entries fill the blob exactly");
    (void)repl_metadata::stamp_of(bytes, repl_metadata::LOCKOUT_TIME_ATTID);
    return 0;
}
