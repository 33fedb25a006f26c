#pragma once
// The domain of two domain controllers that scripts/two-dcs.sh starts (the
// ctest fixture two_dcs): its two-dc.env, named by TAVIMOR_TWO_DC_ENV, and
// stopping or starting one of its domain controllers. Its names resolve only
// inside its mount namespace, where ctest runs these tests.
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "support/dc_env.h"

namespace tavimor::testing {

struct TwoDcEnv {
    std::map<std::string, std::string> values;

    static const TwoDcEnv& get() {
        static const TwoDcEnv env = [] {
            const char* file = std::getenv("TAVIMOR_TWO_DC_ENV");
            if (!file || !*file)
                throw std::runtime_error("no two-DC domain: run these tests with ctest, which starts one");
            return TwoDcEnv{DcEnv::read_env_file(file)};
        }();
        return env;
    }
    std::string operator[](const std::string& name) const {
        const auto it = values.find(name);
        if (it == values.end()) throw std::runtime_error(name + " is missing in two-dc.env");
        return it->second;
    }
    std::string domain() const { return (*this)["TWO_DC_DOMAIN"]; }
    std::string host(int dc) const { return (*this)["TWO_DC" + std::to_string(dc) + "_HOST"]; }

    // scripts/two-dcs.sh with `command` (stop-dc, start-dc, replicate) on this domain.
    static int script(const std::string& command) {
        const std::string line = std::string(TAVIMOR_FIXTURES) + "/../../scripts/two-dcs.sh " + command;
        return std::system(line.c_str());
    }
    void stop_dc(int dc) const { script("stop-dc " + (*this)["TWO_DC_DIR"] + " " + std::to_string(dc)); }
    void start_dc(int dc) const { script("start-dc " + (*this)["TWO_DC_DIR"] + " " + std::to_string(dc)); }
    // Makes what was written on either domain controller visible on the other now.
    void replicate() const { script("replicate " + (*this)["TWO_DC_DIR"]); }
};

}  // namespace tavimor::testing
