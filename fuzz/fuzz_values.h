#pragma once
// Directory values built from fuzz input: any of the kinds the connection
// decodes (text, number, date-time, bytes), single or as a list.
#include <cstdint>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "directory/directory_value.h"

namespace tavimor::fuzz {

inline Scalar consume_scalar(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return in.ConsumeRandomLengthString(256);
    case 1: return in.ConsumeIntegral<std::int64_t>();
    case 2: {
        // Within what the connection's time decoder lets through: four-digit
        // years, checked fields, no zone, "UTC" or "UTC" and an offset.
        DateTime dt{in.ConsumeIntegralInRange(0, 9999),
                    in.ConsumeIntegralInRange(1, 12),
                    in.ConsumeIntegralInRange(1, 31),
                    in.ConsumeIntegralInRange(0, 23),
                    in.ConsumeIntegralInRange(0, 59),
                    in.ConsumeIntegralInRange(0, 60),
                    std::nullopt};
        switch (in.ConsumeIntegralInRange(0, 2)) {
        case 1: dt.zone = "UTC"; break;
        case 2: {
            const std::string offset = in.ConsumeBytesAsString(4) + "0000";
            dt.zone =
                std::string("UTC") + (in.ConsumeBool() ? '+' : '-') + offset.substr(0, 2) + ":" + offset.substr(2, 2);
            break;
        }
        default: break;
        }
        return dt;
    }
    default: return in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange(0, 64));
    }
}

inline DirectoryValue consume_value(FuzzedDataProvider& in) {
    std::vector<Scalar> values(in.ConsumeIntegralInRange(0, 3));
    for (auto& v : values) v = consume_scalar(in);
    return DirectoryValue::list(std::move(values));
}

}  // namespace tavimor::fuzz
