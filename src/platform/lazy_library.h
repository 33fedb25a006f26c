#pragma once
// Libraries that only some of the program's work needs (libldap with SASL and
// GnuTLS, MIT Kerberos, OpenSSL) are loaded when that work first runs, not
// before the window shows: mapped at start they cost a fifth of a bare
// window's start-up and several MiB. A file that calls them declares each
// function it calls with TAVIMOR_LAZY_FUNCTION_THROWING (or, in the directory
// layer, TAVIMOR_LAZY_FUNCTION of directory/lazy_library.h) and calls it as
// before.
#include <atomic>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace tavimor::lazy_library {

// The address of `name` in the library `soname`, which is loaded (once, for
// the whole process, its symbols available to the libraries it loads in
// turn) on first use; nullptr when either cannot be had, with `why` saying
// so in a sentence that names both.
void* find(const char* soname, const char* name, std::string& why);

// Stands for the function `name` of `soname` (of type F), found on its first
// call; throws Error (made from the sentence of `find`) when it cannot be.
template <typename F, typename Error>
class Function {
    static_assert(std::is_function_v<F>);

public:
    constexpr Function(const char* soname, const char* name) : soname_(soname), name_(name) {}
    template <typename... Args>
    decltype(auto) operator()(Args&&... args) const {
        return address()(std::forward<Args>(args)...);
    }

private:
    F* address() const {
        F* p = address_.load(std::memory_order_acquire);
        if (!p) {
            std::string why;
            p = reinterpret_cast<F*>(find(soname_, name_, why));
            if (!p) throw Error(why);
            address_.store(p, std::memory_order_release);
        }
        return p;
    }
    const char* soname_;
    const char* name_;
    mutable std::atomic<F*> address_{nullptr};
};

// An object of a late-loaded library, freed by that library's own function.
// The function is an object here, not a function, so the deleter calls it:
// Owned<BIO> bio(BIO_new(...), [](BIO* b) { BIO_free(b); });
template <typename T>
using Owned = std::unique_ptr<T, void (*)(T*)>;

}  // namespace tavimor::lazy_library

// Declares, in the enclosing namespace, an object named as the library's
// function `function` that calls it and throws `Error` when it cannot:
// unqualified calls (those the library's own macros expand to included) then
// reach the object (an object found by name lookup also keeps
// argument-dependent lookup from reaching the library's own declaration), and
// the program holds no reference that would load the library at start; one
// left over fails the program's link.
// (A declaration's attributes, such as a sentinel for a variable argument
// list, do not carry over to the object's type; the compiler says so.)
#define TAVIMOR_LAZY_FUNCTION_THROWING(Error, soname, function)                                                   \
    _Pragma("GCC diagnostic push")                                                                                 \
        _Pragma("GCC diagnostic ignored \"-Wignored-attributes\"") inline const ::tavimor::lazy_library::Function< \
            decltype(::function), Error>                                                                           \
            function{soname, #function};                                                                           \
    _Pragma("GCC diagnostic pop") static_assert(true, "a declaration ends with a semicolon")
