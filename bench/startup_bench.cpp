#include "startup_bench.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace startup_bench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The program's main window size; the bare window is shown at the same size.
constexpr const char* WIDTH = "1035";
constexpr const char* HEIGHT = "1035";

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Resident memory of the whole process (every mapping), in KiB.
double rss_kib(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line))
        if (line.rfind("Rss:", 0) == 0) return std::atof(line.c_str() + 4);
    return 0;
}

struct Sample {
    double seconds = 0;
    double rss_kib = 0;
};

// One start: exec with a pipe whose write end the program gets as
// TAVIMOR_FIRST_FRAME_FD; the time until its byte arrives, then the memory
// one second later; then the program is ended.
std::optional<Sample> start_once(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                 const std::string& folder) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        fcntl(fds[1], F_SETFD, 0);  // the write end survives exec
        if (chdir(folder.c_str()) != 0) _exit(127);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
        setenv("TAVIMOR_FIRST_FRAME_FD", std::to_string(fds[1]).c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // The programs' own messages would only interleave with the table.
        if (!std::getenv("BENCH_STARTUP_VERBOSE")) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
        }
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    std::optional<Sample> sample;
    pollfd p{fds[0], POLLIN, 0};
    char byte = 0;
    if (pid > 0 && poll(&p, 1, 60000) == 1 && read(fds[0], &byte, 1) == 1) {
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        sample = Sample{seconds, rss_kib(pid)};
    } else {
        std::fprintf(stderr, "%s did not show its window within 60 s\n", argv[0].c_str());
    }
    close(fds[0]);
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return sample;
}

// A fresh data folder with the shared log folder chosen, and nothing else
// (no saved profile, no OU settings).
std::vector<std::string> configured_installation(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder / "data" / "Tavimor");
    fs::create_directories(folder / "home");
    fs::create_directories(folder / "share");
    std::ofstream(folder / "data" / "Tavimor" / "log_location.cfg") << (folder / "share").string();
    return {"LOCALAPPDATA=" + (folder / "data").string(), "HOME=" + (folder / "home").string(),
            "XDG_CONFIG_HOME=" + (folder / "home" / ".config").string(),
            "XDG_CACHE_HOME=" + (folder / "home" / ".cache").string(),
            "XDG_DATA_HOME=" + (folder / "home" / ".local" / "share").string()};
}

// Xvfb on the first free display number from 140 on (away from the numbers
// desktops and other tools take first); empty when none started.
struct Xvfb {
    pid_t pid = -1;
    std::string display;
    std::string log_file;  // what Xvfb says

    explicit Xvfb(std::string log) : log_file(std::move(log)) {
        for (int number = 140; number < 200 && display.empty(); ++number) start(number);
    }
    ~Xvfb() { stop(); }

private:
    // Xvfb writes the display number to -displayfd once it takes connections,
    // and ends without writing when the number is taken.
    void start(int number) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const int log = open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(log, 1);
            dup2(log, 2);
            const std::string name = ":" + std::to_string(number), fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", name.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1280x1100x24", "-nolisten",
                   "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        pollfd p{fds[0], POLLIN, 0};
        char buf[16] = {};
        if (pid > 0 && poll(&p, 1, 20000) == 1 && read(fds[0], buf, sizeof buf - 1) > 0)
            display = ":" + std::to_string(std::atoi(buf));
        // Open as long as Xvfb runs: it may write the number's end after its
        // digits, and a closed pipe then ends it.
        number_pipe = fds[0];
        if (display.empty()) stop();
    }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
        if (number_pipe >= 0) close(number_pipe);
        number_pipe = -1;
    }
    int number_pipe = -1;
};

}  // namespace

std::vector<Figures> measure(const std::string& program, const std::string& bare_window, int runs,
                             const std::string& scratch, std::vector<Probe> probes) {
    std::vector<Figures> out;
    // Another build of the program, to compare two builds in one run.
    const std::string started = std::getenv("BENCH_STARTUP_PROGRAM") ? std::getenv("BENCH_STARTUP_PROGRAM") : program;
    Xvfb xvfb(scratch + "/xvfb.log");
    if (xvfb.display.empty())
        std::fprintf(stderr, "Xvfb did not start (see %s/xvfb.log): start-up under xcb is left out\n", scratch.c_str());
    for (const std::string platform : {"xcb", "offscreen"}) {
        if (platform == "xcb" && xvfb.display.empty()) continue;
        Figures f;
        f.platform = platform;
        std::vector<double> t_program, t_bare, m_program, m_bare;
        std::vector<std::vector<double>> t_probe(probes.size()), m_probe(probes.size());
        const fs::path folder = fs::path(scratch) / ("startup-" + platform);
        std::vector<std::string> env = configured_installation(folder);
        env.push_back("QT_QPA_PLATFORM=" + platform);
        if (platform == "xcb") env.push_back("DISPLAY=" + xvfb.display);
        // The first start of each fills the file cache, and the program's
        // first start makes its key file, as on an operator's first day; it
        // is not counted.
        for (int r = -1; r < runs; ++r) {
            std::fprintf(stderr, "start-up, %s, run %d of %d\n", platform.c_str(), r + 1, runs);
            const auto p = start_once({started}, env, folder.string());
            const auto b = start_once({bare_window, WIDTH, HEIGHT}, env, folder.string());
            for (size_t i = 0; i < probes.size(); ++i) {
                std::vector<std::string> argv{probes[i].program, WIDTH, HEIGHT};
                if (!probes[i].text.empty()) argv.push_back(probes[i].text);
                const auto s = start_once(argv, env, folder.string());
                if (r >= 0 && s) {
                    t_probe[i].push_back(s->seconds);
                    m_probe[i].push_back(s->rss_kib);
                }
            }
            if (r < 0 || !p || !b) continue;
            t_program.push_back(p->seconds);
            m_program.push_back(p->rss_kib);
            t_bare.push_back(b->seconds);
            m_bare.push_back(b->rss_kib);
        }
        f.runs = static_cast<int>(t_program.size());
        f.program_seconds = median(t_program);
        f.bare_seconds = median(t_bare);
        f.program_rss_kib = median(m_program);
        f.bare_rss_kib = median(m_bare);
        f.probes = probes;
        for (size_t i = 0; i < probes.size(); ++i) {
            f.probes[i].seconds = median(t_probe[i]);
            f.probes[i].rss_kib = median(m_probe[i]);
        }
        out.push_back(f);
    }
    return out;
}

}  // namespace startup_bench
