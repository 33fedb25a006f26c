#pragma once
// The libraries that only a directory connection needs (libldap with SASL and
// GnuTLS, MIT Kerberos) are loaded when the first connection opens, not
// before the window shows: mapped at start they cost about a fifth of a bare
// window's start-up and 5 MiB. A file that calls them declares each function
// it calls with TAVIMOR_LAZY_FUNCTION and calls it as before.
#include <atomic>
#include <type_traits>
#include <utility>

namespace tavimor::lazy_library {

// The address of `name` in the library `soname`, which is loaded (once, for
// the whole process, its symbols available to the libraries it loads in
// turn) on first use. Throws DirectoryError naming both when either cannot
// be had.
void* symbol(const char* soname, const char* name);

// Stands for the function `name` of `soname` (of type F), found on its first call.
template <typename F>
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
            p = reinterpret_cast<F*>(symbol(soname_, name_));
            address_.store(p, std::memory_order_release);
        }
        return p;
    }
    const char* soname_;
    const char* name_;
    mutable std::atomic<F*> address_{nullptr};
};

}  // namespace tavimor::lazy_library

// Declares, in the enclosing namespace, an object named as the library's
// function `function` that calls it: unqualified calls then reach the object
// (an object found by name lookup also keeps argument-dependent lookup from
// reaching the library's own declaration), and the program holds no
// reference that would load the library at start.
// (A declaration's attributes, such as a sentinel for a variable argument
// list, do not carry over to the object's type; the compiler says so.)
#define TAVIMOR_LAZY_FUNCTION(soname, function)                                                                    \
    _Pragma("GCC diagnostic push")                                                                                 \
        _Pragma("GCC diagnostic ignored \"-Wignored-attributes\"") inline const ::tavimor::lazy_library::Function< \
            decltype(::function)>                                                                                  \
            function{soname, #function};                                                                           \
    _Pragma("GCC diagnostic pop") static_assert(true, "a declaration ends with a semicolon")
