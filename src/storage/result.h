#pragma once
// What a read or write of the core came to: its value, or the reason in words
// why there is none. Storage (the program's files) and the directory reads
// report this way; the windows show `error` and never catch.
#include <QString>
#include <optional>
#include <utility>

namespace tavimor {

template <class T>
struct Result {
    std::optional<T> value;
    QString error;  // the operator's text when something went wrong

    bool ok() const { return value.has_value(); }
    static Result found(T value) { return Result{std::move(value), {}}; }
    static Result failed(QString error) { return Result{std::nullopt, std::move(error)}; }
};

// The value of a write that was made.
struct Done {};
inline Result<Done> done() { return Result<Done>::found(Done{}); }

}  // namespace tavimor
