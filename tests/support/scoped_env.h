#pragma once
// An environment variable as it was when the scope began, put back (or
// unset again) when it ends; set() changes it meanwhile. The tests' own
// Kerberos configuration (KRB5_CONFIG, given by ctest) stays in force for
// the tests that follow one that names another.
#include <cstdlib>
#include <optional>
#include <string>

namespace tavimor::testing {

class ScopedEnv {
public:
    explicit ScopedEnv(std::string name) : name_(std::move(name)) {
        if (const char* value = std::getenv(name_.c_str())) before_ = value;
    }
    ScopedEnv(std::string name, const std::string& value) : ScopedEnv(std::move(name)) { set(value); }
    ~ScopedEnv() {
        if (before_) setenv(name_.c_str(), before_->c_str(), 1);
        else unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(const std::string& value) const { setenv(name_.c_str(), value.c_str(), 1); }

private:
    std::string name_;
    std::optional<std::string> before_;
};

}  // namespace tavimor::testing
