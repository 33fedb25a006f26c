// The value rules and the lookups' text from whatever a server returns: every
// kind of value in every attribute the lookups read gives display text.
#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "directory/lookup_records.h"
#include "directory/value_format.h"
#include "fuzz_support.h"
#include "fuzz_values.h"

using namespace tavimor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const Scalar scalar = fuzz::consume_scalar(in);
    (void)filetime_to_str(scalar);
    (void)scalar_text(scalar);
    const DirectoryValue value = fuzz::consume_value(in);
    const std::string time = format_ad_time(value);
    fuzz::check(!time.empty(), "a time always has display text");
    (void)is_disabled(value);
    (void)is_locked_out(value);
    (void)dn_name_list(value);
    (void)value_text(value);
    (void)domain_from_basedn(in.ConsumeRandomLengthString(256));

    // One entry as each lookup reads it, every attribute of any kind.
    DirectoryEntry entry(in.ConsumeRandomLengthString(256));
    for (const auto* names :
         {&USER_LOOKUP_ATTRIBUTES, &COMPUTER_LOOKUP_ATTRIBUTES, &GROUP_LOOKUP_ATTRIBUTES, &LOCKED_ACCOUNTS_ATTRIBUTES})
        for (const auto& name : *names)
            if (!entry.has(name) && in.ConsumeBool()) entry.set(name, fuzz::consume_value(in));
    (void)user_info_from(entry);
    (void)computer_info_from(entry);
    (void)describe_user_match(entry);
    (void)describe_computer_match(entry);
    (void)describe_group_match(entry);
    (void)group_description(entry);
    (void)locked_account_line(entry);
    (void)text_or_dash(entry, "description");
    (void)parent_dn_or_dash(entry.dn());
    return 0;
}
