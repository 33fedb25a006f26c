// ou_restrictions.json and favorite_ous.json as found on disk: any content is
// read or refused with an exception the program catches, and what is read is
// written back so that it reads the same again.
#include <cstdint>
#include <exception>
#include <string>

#include "fuzz_support.h"
#include "storage/ou_settings.h"

using namespace tavimor;

namespace {

// Entries are compared by position, so the same entries in another order count as different. The
// size test comes first and keeps b[i] in range.
bool same(const std::vector<OuRef>& a, const std::vector<OuRef>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].dn != b[i].dn || a[i].label != b[i].label || a[i].raw != b[i].raw) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    // One path serves every input of the run: each write truncates the file, so nothing of an
    // earlier input or of the first pass remains.
    static fuzz::ScratchFile file("settings.json");
    const std::string text(reinterpret_cast<const char*>(data), size);

    try {
        const OuRestrictions read = load_ou_restrictions_file(file.write(text));
        // The first load has finished before its file is overwritten here, so both results can be
        // compared in memory.
        const OuRestrictions again = load_ou_restrictions_file(file.write(ou_restrictions_json(read)));
        // A failed check aborts instead of throwing, so the catch below absorbs only refusals by
        // the reader.
        fuzz::check(again.user_restriction_enabled == read.user_restriction_enabled &&
                        again.computer_restriction_enabled == read.computer_restriction_enabled &&
                        same(again.user_allowed_ous, read.user_allowed_ous) &&
                        same(again.computer_allowed_ous, read.computer_allowed_ous),
                    "ou_restrictions.json reads back as written");
        (void)allowed_ou_list_text(read.user_allowed_ous);
        (void)is_within_any_ou(QString::fromUtf8(text.data(), static_cast<int>(text.size())), read.user_allowed_ous);
    } catch (const std::exception&) {
    }

    // A separate try block, so text refused as restrictions is still tried as favorites.
    try {
        const auto read = load_favorite_ous_file(file.write(text));
        const auto again = load_favorite_ous_file(file.write(favorite_ous_json(read)));
        fuzz::check(same(again, read), "favorite_ous.json reads back as written");
    } catch (const std::exception&) {
    }
    return 0;
}
