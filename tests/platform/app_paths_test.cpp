/*
 * Checks how the program picks its data folder from the environment and how it adopts
 * configuration files left in older places. The folder tests set LOCALAPPDATA, XDG_DATA_HOME or
 * HOME, then compare get_app_data_dir() and the paths derived from it. The legacy tests plant
 * files beside the executable or in the working directory, run the migration, and look at the copy
 * and the reported lines. Environment and working directory belong to the whole process, so the
 * guards restore them when a test ends.
 */
#include "platform/app_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "platform/platform.h"
#include "support/temp_dir.h"

using namespace tavimor;
using namespace tavimor::testing;
namespace fs = std::filesystem;

namespace {

// Sets environment variables for one test and puts them back afterwards.
class EnvGuard {
public:
    ~EnvGuard() {
        for (auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    // A null value removes the variable. The old value is copied into a string before setenv or
    // unsetenv runs, because the pointer from getenv may not survive a change to the environment.
    void set(const char* name, const char* value) {
        const char* old = getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }

private:
    // An empty optional records that the variable was not set, so the destructor removes it
    // instead of leaving it set to an empty string.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs the test body with the working directory at `dir`.
class CwdGuard {
public:
    // The old directory is read in the initialiser, before the body changes it. The tests declare
    // the guard after their TempDir, so it is destroyed first and the process has left the folder
    // by the time the TempDir goes.
    explicit CwdGuard(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~CwdGuard() { fs::current_path(old_); }

private:
    fs::path old_;
};

// The process ID keeps test processes running side by side from touching each other's files in the
// shared executable folder: stem "dir" in process 4711 gives "dir-4711.cfg".
std::string unique_name(const char* stem) { return std::string(stem) + "-" + std::to_string(getpid()) + ".cfg"; }

}  // namespace

// The data folder for each setting of LOCALAPPDATA and XDG_DATA_HOME. Values
// starting with "@" are paths below the test's temporary folder, whose "home"
// is HOME and whose "blocker" is a file where a folder would have to be.
TEST(DataFolder, RuleTable) {
    struct Case {
        const char* what;
        const char* localappdata;  // nullptr: unset
        const char* xdg_data_home;
        const char* expected;
    };
    const Case cases[] = {
        {"LOCALAPPDATA set wins over XDG", "@local", "@xdg", "@local/Tavimor"},
        {"LOCALAPPDATA empty, XDG set", "", "@xdg", "@xdg/Tavimor"},
        {"LOCALAPPDATA unset, XDG set", nullptr, "@xdg/a/b", "@xdg/a/b/Tavimor"},
        {"both unset", nullptr, nullptr, "@home/.local/share/Tavimor"},
        {"XDG empty", "", "", "@home/.local/share/Tavimor"},
        {"XDG relative is ignored", nullptr, "relative/data", "@home/.local/share/Tavimor"},
        {"XDG folder not creatable", nullptr, "@blocker", "@home"},
        {"LOCALAPPDATA folder not creatable", "@blocker", "@xdg", "@home"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        fs::create_directory(root / "home");
        write_file(root / "blocker", "x");
        // Drops the "@" and joins the rest to the root, so "@xdg/a/b" becomes xdg/a/b below the
        // root; other text passes unchanged. A null becomes "", since a std::string cannot be
        // built from a null pointer.
        auto expand = [&](const char* value) -> std::string {
            if (!value || value[0] != '@') return value ? value : "";
            return (root / (value + 1)).string();
        };
        const std::string local = expand(c.localappdata), xdg = expand(c.xdg_data_home);
        EnvGuard env;
        env.set("HOME", (root / "home").c_str());
        // The table's own pointer decides between unset and empty, because expand() has turned
        // both into an empty string.
        env.set("LOCALAPPDATA", c.localappdata ? local.c_str() : nullptr);
        env.set("XDG_DATA_HOME", c.xdg_data_home ? xdg.c_str() : nullptr);
        const fs::path expected = expand(c.expected);
        EXPECT_EQ(get_app_data_dir(), expected);
        // Only home and blocker were created above, so the folder's existence shows that
        // get_app_data_dir() made it, parents included; in the two blocker rows it is home itself.
        EXPECT_TRUE(fs::is_directory(expected));
        // The fallback logs stay in the home folder, wherever the data folder is.
        AppPaths paths = AppPaths::resolve();
        EXPECT_EQ(paths.debug_log_file, expected / "tavimor_debug.log");
        EXPECT_EQ(paths.local_fallback_action_log, root / "home" / "ad_manager_action_fallback.csv");
    }
}

TEST(DataFolder, LocalAppDataWithMissingParents) {
    TempDir root;
    EnvGuard env;
    env.set("LOCALAPPDATA", (root / "a" / "b").c_str());
    EXPECT_EQ(get_app_data_dir(), root / "a" / "b" / "Tavimor");
    EXPECT_TRUE(fs::is_directory(root / "a" / "b" / "Tavimor"));
}

TEST(DataFolder, UncreatableFolderFallsBackToHomeItself) {
    TempDir root;
    write_file(root / "blocker", "x");  // a file where a folder would have to be
    EnvGuard env;
    env.set("HOME", root.path().c_str());
    env.set("LOCALAPPDATA", (root / "blocker").c_str());
    EXPECT_EQ(get_app_data_dir(), root.path());
    AppPaths paths = AppPaths::resolve();
    EXPECT_EQ(paths.debug_log_file, root / "tavimor_debug.log");
    EXPECT_EQ(paths.local_fallback_log, root / "ad_manager_usage_fallback.csv");
}

TEST(LegacyFiles, CandidatesAreExecutableFolderThenWorkingDirectory) {
    TempDir cwd;
    CwdGuard guard(cwd.path());
    auto places = legacy_file_candidates("x.cfg");
    ASSERT_EQ(places.size(), 2u);
    // The executable's folder comes first, in line with the next test, where its file wins over
    // the one in the working directory.
    EXPECT_EQ(places[0], platform::program_path()->parent_path() / "x.cfg");
    // Compared with current_path() and not cwd.path(), as the system reports the working directory
    // with symbolic links resolved.
    EXPECT_EQ(places[1], fs::current_path() / "x.cfg");
}

TEST(LegacyFiles, ExecutableFolderWinsOverWorkingDirectoryAndOldFileStays) {
    TempDir cwd, data;
    CwdGuard guard(cwd.path());
    const std::string name = unique_name("legacy");
    // This folder is the real one of the test program, not a temporary one, so the test has to
    // remove its file itself at the end.
    const fs::path beside_exe = platform::program_path()->parent_path() / name;
    write_file(beside_exe, "from exe");
    write_file(cwd / name, "from cwd");
    migrate_legacy_file(name, data / name);
    EXPECT_EQ(read_file(data / name), "from exe");
    EXPECT_TRUE(fs::exists(beside_exe));
    // A second start finds the new file and copies nothing.
    write_file(beside_exe, "changed");
    migrate_legacy_file(name, data / name);
    EXPECT_EQ(read_file(data / name), "from exe");
    fs::remove(beside_exe);
}

TEST(LegacyFiles, ExistingNewFileIsNeverReplaced) {
    TempDir cwd, data;
    CwdGuard guard(cwd.path());
    write_file(cwd / "keep.cfg", "old");
    write_file(data / "keep.cfg", "new");
    migrate_legacy_file("keep.cfg", data / "keep.cfg");
    EXPECT_EQ(read_file(data / "keep.cfg"), "new");
}

// Here the old place and the new one are the same path, and no file is there; the call must
// neither fail nor create one.
TEST(LegacyFiles, WorkingDirectoryThatIsTheDataFolderIsSkipped) {
    TempDir data;
    CwdGuard guard(data.path());
    migrate_legacy_file("absent.cfg", data / "absent.cfg");
    EXPECT_FALSE(fs::exists(data / "absent.cfg"));
}

TEST(LegacyFiles, UnusablePlaceIsSkippedSilently) {
    TempDir cwd, data;
    CwdGuard guard(cwd.path());
    const std::string name = unique_name("dir");
    fs::create_directory(platform::program_path()->parent_path() / name);  // not a file: skipped
    write_file(cwd / name, "from cwd");
    migrate_legacy_file(name, data / name);
    EXPECT_EQ(read_file(data / name), "from cwd");
    fs::remove(platform::program_path()->parent_path() / name);
}

TEST(LegacyFiles, OnlyTheOperatorsOwnUnsharedRegularFilesAreAdopted) {
    // The working folder may be anyone's: what another user could have put
    // or changed there is left alone, with one debug line.
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* refusal;  // nullptr: adopted
    } cases[] = {
        {"own, 0644",
         [](const fs::path& p) {
             write_file(p, "old");
             // Set explicitly because the mode of a newly written file depends on the umask.
             fs::permissions(p, fs::perms(0644));
         },
         nullptr},
        {"own, 0600",
         [](const fs::path& p) {
             write_file(p, "old");
             fs::permissions(p, fs::perms(0600));
         },
         nullptr},
        {"group may write",
         [](const fs::path& p) {
             write_file(p, "old");
             fs::permissions(p, fs::perms(0664));
         },
         "writable by group or others"},
        {"others may write",
         [](const fs::path& p) {
             write_file(p, "old");
             fs::permissions(p, fs::perms(0602));
         },
         "writable by group or others"},
        {"another user's",
         [](const fs::path& p) {
             write_file(p, "old");
             fs::permissions(p, fs::perms(0644));
             ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << "needs root";
         },
         "owned by another user (uid 65534)"},
        {"a link to the operator's file",
         [](const fs::path& p) {
             // The target alone would be adopted, being the operator's own with mode 0600, so the
             // refusal can only come from the link.
             write_file(p.string() + ".real", "old");
             fs::permissions(p.string() + ".real", fs::perms(0600));
             fs::create_symlink(p.string() + ".real", p);
         },
         "a symbolic link"},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "another user's" && ::geteuid() != 0) continue;  // only root can give a file away
        TempDir cwd, data;
        CwdGuard guard(cwd.path());
        const std::string name = unique_name("adopt");
        c.make(cwd / name);
        std::vector<std::string> lines;
        for (bool owner_only : {false, true}) {
            lines.clear();
            // The first pass may have left an adopted copy, and an existing new file would stop
            // the second pass from copying.
            fs::remove(data / name);
            migrate_legacy_file(name, data / name, owner_only, [&](const std::string& l) { lines.push_back(l); });
            if (!c.refusal) {
                EXPECT_EQ(read_file(data / name), "old");
                EXPECT_TRUE(lines.empty());
                continue;
            }
            // symlink_status does not follow links, so even a dangling link left at the
            // destination would count as existing and fail here.
            EXPECT_FALSE(fs::exists(fs::symlink_status(data / name)));
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0],
                      "_migrate_legacy_file: not adopting " + (fs::current_path() / name).string() + ": " + c.refusal);
        }
    }
}

TEST(LegacyFiles, ProgramLoadKeepsTheLinesOfFilesNotAdoptedForTheDebugLog) {
    TempDir cwd, root;
    CwdGuard guard(cwd.path());
    EnvGuard env;
    env.set("LOCALAPPDATA", root.path().c_str());
    write_file(cwd / "log_location.cfg", "/srv/logs");
    fs::permissions(cwd / "log_location.cfg", fs::perms(0644));
    write_file(cwd / "ou_restrictions.json", "{}");
    fs::permissions(cwd / "ou_restrictions.json", fs::perms(0666));
    const AppPaths paths = AppPaths::load_program();
    EXPECT_EQ(read_file(paths.log_location_config_file), "/srv/logs");
    EXPECT_FALSE(fs::exists(paths.ou_restrictions_file));
    EXPECT_FALSE(fs::exists(paths.favorite_ous_file));  // no file at all: no line
    // Comparing the whole vector shows that the adopted file and the absent one add no line; only
    // the 0666 file does.
    EXPECT_EQ(paths.load_notes, std::vector<std::string>{"_migrate_legacy_file: not adopting " +
                                                         (fs::current_path() / "ou_restrictions.json").string() +
                                                         ": writable by group or others"});
}
