// Many copies of the program appending to one shared action log at the same
// moment: every row arrives whole, on a line of its own, under one header.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/action_log.h"
#include "support/temp_dir.h"

using namespace tavimor;
using namespace tavimor::testing;
namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr int WRITERS = 8;
constexpr int ROWS = 500;

// Starts WRITERS copies of the writer, lets them go at once and waits for all.
void run_writers(const fs::path& share, const fs::path& fallback) {
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> children;
    for (int w = 0; w < WRITERS; ++w) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, start[0], 0);
        posix_spawn_file_actions_addclose(&actions, start[1]);
        const std::string writer = std::to_string(w), rows = std::to_string(ROWS);
        std::vector<std::string> args = {SHARED_LOG_WRITER, share.string(), fallback.string(), writer, rows};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, SHARED_LOG_WRITER, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        if (pid > 0) children.push_back(pid);
    }
    close(start[0]);
    close(start[1]);  // the start signal: every writer's standard input ends now
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ASSERT_EQ(children.size(), static_cast<size_t>(WRITERS));
}

// Checks the file holds the header once and then `rounds` × WRITERS × ROWS
// rows, each whole and on its own line, each writer's rows in its order.
void expect_whole_rows(const fs::path& file, int rounds) {
    const std::string text = read_file(file);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    const std::string header = "Timestamp,Hostname,Username,Action,Target,Result";
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    ASSERT_EQ(lines.size(), 1u + static_cast<size_t>(rounds) * WRITERS * ROWS);
    EXPECT_EQ(lines[0], header);
    const std::regex row(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,[^,]+,[^,]+,Move User,"CN=writer (\d+),OU=row (\d+),DC=example,DC=com -> OU=Leavers",SUCCESS x{200})");
    std::map<int, int> next_row;  // per writer, the number its next row must carry
    int torn = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::smatch m;
        if (!std::regex_match(lines[i], m, row)) {
            if (++torn <= 3) ADD_FAILURE() << "line " << i << " is not a whole row: " << lines[i];
            continue;
        }
        const int writer = std::stoi(m[1]), number = std::stoi(m[2]);
        EXPECT_EQ(number, next_row[writer] % ROWS) << "writer " << writer << ", line " << i;
        next_row[writer] = number + 1;
    }
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(next_row.size(), static_cast<size_t>(WRITERS));
    // Every row went to the share: nothing in the fallback, no debug line.
    EXPECT_TRUE(fs::is_empty(file.parent_path().parent_path() / "fallback"));
}

}  // namespace

TEST(SharedLogConcurrency, WritersStartingTogetherLoseNoRowAndWriteOneHeader) {
    TempDir root;
    const fs::path share = root / "share", fallback = root / "fallback";
    fs::create_directories(fallback);
    const fs::path file = share / ACTION_LOG_NAME;
    // A new file (its folder is missing too), the same file again, and a new
    // file once more: the header is written once however the creators race.
    const struct {
        const char* what;
        bool remove_first;
        int rounds;
    } runs[] = {
        {"into a file that does not exist", true, 1},
        {"into the same file again", false, 2},
        {"into a new file once more", true, 1},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.what);
        if (run.remove_first) fs::remove_all(share);
        run_writers(share, fallback);
        expect_whole_rows(file, run.rounds);
    }
}
