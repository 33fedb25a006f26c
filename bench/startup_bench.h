#pragma once
// Start-up of the program beside a bare Qt 6 Widgets window (bench/bare_window.cpp):
// the time from exec to the first window's first frame, and the resident
// memory of the whole process one second after it.
#include <string>
#include <vector>

namespace startup_bench {

// Another bare window started beside the two, to show where the difference goes.
struct Probe {
    std::string name;                 // how the table names it
    std::string program;              // a build of bench/bare_window.cpp
    std::string text;                 // a line it shows as a label, if any
    double seconds = 0, rss_kib = 0;  // medians (in measure()'s answer)
};

struct Figures {
    std::string platform;  // the Qt platform plugin: "xcb" (under Xvfb) or "offscreen"
    int runs = 0;
    double program_seconds = 0, bare_seconds = 0;  // medians
    double program_rss_kib = 0, bare_rss_kib = 0;  // medians
    std::vector<Probe> probes;
};

// Starts `program` and `bare_window` (given the program's window size) RUNS
// times each, one after the other, under Xvfb with the xcb plugin and with
// the offscreen plugin, each in a data folder below `scratch` that holds what
// a configured installation holds (the shared log folder chosen, the key
// file made by the first, uncounted start). Each of `probes` is started
// beside them the same way.
std::vector<Figures> measure(const std::string& program, const std::string& bare_window, int runs,
                             const std::string& scratch, std::vector<Probe> probes = {});

}  // namespace startup_bench
