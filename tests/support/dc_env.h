#pragma once
// The test domain controller started by scripts/test.sh (scripts/dc.sh).
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace tavimor::testing {

struct DcEnv {
    std::string host, basedn, admin, password, ca, untrusted_ca;

    static const DcEnv& get() {
        static const DcEnv env = [] {
            auto need = [](const char* name) {
                const char* v = std::getenv(name);
                if (!v || !*v)
                    throw std::runtime_error(std::string(name) +
                                             " is not set: run the tests through scripts/test.sh, which starts the "
                                             "test domain controller");
                return std::string(v);
            };
            return DcEnv{need("DC_HOST"), need("DC_BASEDN"), need("DC_ADMIN"), need("DC_PASSWORD"), need("DC_CA"),
                         need("DC_UNTRUSTED_CA")};
        }();
        return env;
    }
};

}  // namespace tavimor::testing
