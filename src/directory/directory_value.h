#pragma once
// Values of directory attributes as the operations see them: decoded by the
// attribute's syntax when the server's schema is known, raw text otherwise.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavimor {

struct DateTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    std::optional<std::string> zone;  // e.g. "UTC"; empty optional = no zone
    bool operator==(const DateTime&) const = default;
};

using Bytes = std::vector<unsigned char>;

// One value of an attribute.
using Scalar = std::variant<std::string, std::int64_t, DateTime, Bytes>;

// What an attribute holds: nothing, one value or several.
class DirectoryValue {
public:
    DirectoryValue() = default;
    DirectoryValue(Scalar single) : values_{std::move(single)} {}
    DirectoryValue(const char* text) : values_{std::string(text)} {}
    DirectoryValue(std::string text) : values_{std::move(text)} {}
    DirectoryValue(std::int64_t number) : values_{number} {}
    DirectoryValue(DateTime dt) : values_{std::move(dt)} {}
    static DirectoryValue list(std::vector<Scalar> values) {
        DirectoryValue v;
        v.values_ = std::move(values);
        return v;
    }

    bool is_none() const { return values_.empty(); }
    bool is_list() const { return values_.size() > 1; }
    // The single value, or the first of a list.
    const Scalar* first() const { return values_.empty() ? nullptr : &values_.front(); }
    const std::vector<Scalar>& values() const { return values_; }

private:
    std::vector<Scalar> values_;
};

// Text form of one value (numbers in decimal, date-times as ISO text, bytes as-is).
std::string scalar_text(const Scalar& value);
// Text form of a whole attribute: one value as its text, several joined by ", ".
std::string value_text(const DirectoryValue& value);

}  // namespace tavimor
