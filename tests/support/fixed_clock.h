#pragma once
#include <chrono>

#include "platform/platform.h"

namespace tavimor::testing {

// A clock that stands still until the test moves it.
class FixedClock : public Clock {
public:
    std::chrono::system_clock::time_point time = std::chrono::system_clock::from_time_t(1741076411);
    std::chrono::system_clock::time_point now() const override { return time; }
    void advance(double seconds) {
        time += std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
    }
};

}  // namespace tavimor::testing
