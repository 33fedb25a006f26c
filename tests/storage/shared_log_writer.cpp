// One copy of the program writing the shared action log, for the test that
// starts several at once (shared_log_concurrency_test):
//   shared_log_writer SHARE_FOLDER FALLBACK_FOLDER WRITER ROWS
// Waits until its standard input ends (the test's start signal, so all begin
// together), then appends ROWS action rows whose targets name the writer and
// the row's number. The fallback files and the debug log go to FALLBACK_FOLDER.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "storage/audit_log.h"

using namespace tavimor;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s SHARE_FOLDER FALLBACK_FOLDER WRITER ROWS\n", argv[0]);
        return 2;
    }
    const fs::path share = argv[1], fallback = argv[2];
    const std::string writer = argv[3];
    const int rows = std::stoi(argv[4]);
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
    SystemClock clock;
    // A wait far beyond the program's: a loaded test machine must not turn
    // into rows in the fallback; the bound itself is tested elsewhere.
    AuditLog log{LogFiles{fallback / "usage.csv", fallback / "action.csv", fallback / "debug.log"}, clock,
                 std::chrono::minutes(2)};
    for (int i = 0; i < rows; ++i)
        log.log_action(share, "Move User",
                       "CN=writer " + writer + ",OU=row " + std::to_string(i) + ",DC=example,DC=com -> OU=Leavers",
                       "SUCCESS " + std::string(200, 'x'));
    return 0;
}
