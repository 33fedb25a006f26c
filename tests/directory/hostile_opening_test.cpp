// A server that goes silent in the middle of the opening, or presents a
// certificate from a CA the program must not trust, ends the opening within
// the connect timeout, without a busy wait, and never gets the password:
// not before TLS is up, and not over an untrusted certificate, even when an
// ldaprc file in the working folder or LDAPTLS_* variables name the planted CA.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "directory/directory_connection.h"
#include "support/hostile_responder.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

extern char** environ;

using namespace tavimor;
using namespace tavimor::testing;

namespace {

constexpr int CONNECT_TIMEOUT = 2;

// Where libldap could be pointed at the planted CA from outside the program.
enum class Plant { None, Ldaprc, Environment };
enum class Ends { InTimeout, RefusingThePlantedCa };

struct Case {
    const char* name;  // also picks the case in a process of its own
    HostileMode mode;
    Security security;
    Plant plant;
    Ends ends;
    int binds_inside_tls;  // the bind reaches a trusted server only
};

const Case cases[] = {
    {"starttls_then_silence", HostileMode::StartTlsThenSilence, Security::Plain, Plant::None, Ends::InTimeout, 0},
    {"silent_plain_port", HostileMode::Silent, Security::Plain, Plant::None, Ends::InTimeout, 0},
    {"silent_ldaps_port", HostileMode::Silent, Security::Ldaps, Plant::None, Ends::InTimeout, 0},
    {"starttls_bind_never_answered", HostileMode::TlsBindNeverAnswers, Security::Plain, Plant::None, Ends::InTimeout,
     1},
    {"ldaps_bind_never_answered", HostileMode::TlsBindNeverAnswers, Security::Ldaps, Plant::None, Ends::InTimeout, 1},
    {"starttls_planted_ca", HostileMode::TlsPlantedCa, Security::Plain, Plant::None, Ends::RefusingThePlantedCa, 0},
    {"ldaps_planted_ca", HostileMode::TlsPlantedCa, Security::Ldaps, Plant::None, Ends::RefusingThePlantedCa, 0},
    {"starttls_planted_ca_in_ldaprc", HostileMode::TlsPlantedCa, Security::Plain, Plant::Ldaprc,
     Ends::RefusingThePlantedCa, 0},
    {"ldaps_planted_ca_in_ldaprc", HostileMode::TlsPlantedCa, Security::Ldaps, Plant::Ldaprc,
     Ends::RefusingThePlantedCa, 0},
    {"starttls_planted_ca_in_environment", HostileMode::TlsPlantedCa, Security::Plain, Plant::Environment,
     Ends::RefusingThePlantedCa, 0},
    {"ldaps_planted_ca_in_environment", HostileMode::TlsPlantedCa, Security::Ldaps, Plant::Environment,
     Ends::RefusingThePlantedCa, 0},
};

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Opened {
    std::string error;
    double seconds = 0;
    double cpu_seconds = 0;  // of the thread that ran the opening (libldap works on the caller's thread)
};

// Opens on a thread of its own; nullopt when the opening has not returned
// long after its timeout (that thread is then left behind, the only way to
// report a hang instead of becoming one).
std::optional<Opened> open_guarded(const std::string& address, Security security, const ConnectOptions& options) {
    auto done = std::make_shared<std::promise<Opened>>();
    auto result = done->get_future();
    std::thread worker([done, address, security, options] {
        Opened opened;
        const double cpu_before = thread_cpu_seconds();
        const auto started = std::chrono::steady_clock::now();
        try {
            DirectoryConnection::open(address, security, "admin@example.com", "secret", options);
            opened.error = "(opened)";
        } catch (const std::exception& e) {
            opened.error = e.what();
        }
        opened.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        opened.cpu_seconds = thread_cpu_seconds() - cpu_before;
        done->set_value(opened);
    });
    if (result.wait_for(std::chrono::seconds(options.connect_timeout_seconds + 10)) != std::future_status::ready) {
        worker.detach();
        return std::nullopt;
    }
    worker.join();
    return result.get();
}

// Puts the plant in place for one opening and takes it away after.
class Planted {
public:
    Planted(Plant plant, const TestPki& pki) : plant_(plant) {
        if (plant == Plant::Ldaprc) {
            write_file(folder_ / "ldaprc", "TLS_CACERT " + pki.planted_ca() + "\nTLS_REQCERT never\n");
            previous_ = std::filesystem::current_path();
            std::filesystem::current_path(folder_.path());
        } else if (plant == Plant::Environment) {
            setenv("LDAPTLS_CACERT", pki.planted_ca().c_str(), 1);
            setenv("LDAPTLS_REQCERT", "never", 1);
        }
    }
    ~Planted() {
        if (plant_ == Plant::Ldaprc) std::filesystem::current_path(previous_);
        if (plant_ == Plant::Environment) {
            unsetenv("LDAPTLS_CACERT");
            unsetenv("LDAPTLS_REQCERT");
        }
    }

private:
    Plant plant_;
    TempDir folder_;
    std::filesystem::path previous_;
};

void run_case(const Case& c) {
    const TestPki pki;
    const Opening opening = c.security == Security::Ldaps ? Opening::Ldaps : Opening::StartTls;
    HostileResponder responder(c.mode, opening, c.mode == HostileMode::TlsPlantedCa ? pki.planted : pki.trusted);
    ConnectOptions options;
    options.connect_timeout_seconds = CONNECT_TIMEOUT;
    options.ca_file = pki.test_ca();  // trusted: the test CA, never the planted one

    std::optional<Opened> opened;
    {
        Planted planted(c.plant, pki);
        opened = open_guarded(responder.address(), c.security, options);
    }
    ASSERT_TRUE(opened) << "the opening had not returned after " << CONNECT_TIMEOUT + 10 << " s";
    if (c.ends == Ends::InTimeout) {
        EXPECT_EQ(opened->error, "No answer from the domain controller " + responder.address() + " within " +
                                     std::to_string(CONNECT_TIMEOUT) + " seconds while connecting.");
    } else {
        const std::string why =
            "The domain controller's certificate was issued by \"Tavimor Planted CA\", a "
            "certificate authority this computer does not trust.";
        EXPECT_NE(opened->error.find(why), std::string::npos) << opened->error;
    }
    EXPECT_LT(opened->seconds, CONNECT_TIMEOUT + 2.0);
    // Waiting costs no CPU: at most half the time waited, plus half a second
    // for the work of the opening itself (TLS, the system's roots).
    EXPECT_LT(opened->cpu_seconds, opened->seconds / 2 + 0.5) << "over " << opened->seconds << " s";
    EXPECT_EQ(responder.binds_before_tls(), 0);
    EXPECT_EQ(responder.binds_after_tls(), c.binds_inside_tls);
}

constexpr const char* CASE_VARIABLE = "TAVIMOR_HOSTILE_OPENING_CASE";

// libldap reads ldaprc and LDAP* variables once per process, at its first
// call: a planted case means something only in a process where no opening
// came before, so it runs in a fresh run of this test program.
void run_in_fresh_process(const Case& c) {
    TempDir dir;
    const std::string output = (dir / "output.txt").string();
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back(std::string(CASE_VARIABLE) + "=" + c.name);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string program = "/proc/self/exe", filter = "--gtest_filter=HostileOpening.OneCaseInAFreshProcess";
    char* argv[] = {program.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &files, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&files);
    ASSERT_EQ(spawned, 0);

    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(CONNECT_TIMEOUT + 20);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "the case's process had not ended after " << CONNECT_TIMEOUT + 20 << " s:\n" << read_file(output);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(output);
}

}  // namespace

TEST(HostileOpening, EndsInTimeWithoutBusyWaitAndKeepsThePassword) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.plant == Plant::None) run_case(c);
        else run_in_fresh_process(c);
    }
}

// The planted cases, each in a process of its own (started by the test above).
TEST(HostileOpening, OneCaseInAFreshProcess) {
    const char* name = std::getenv(CASE_VARIABLE);
    if (!name) GTEST_SKIP() << "started by HostileOpening.EndsInTimeWithoutBusyWaitAndKeepsThePassword";
    for (const Case& c : cases)
        if (c.name == std::string(name)) return run_case(c);
    FAIL() << "no case " << name;
}
