/*
 * Drives the connection form through saving and restarting, and checks the two files behind it in
 * data_dir: secret.key and config.enc. The profile is one line of server, base DN, admin and
 * encrypted password, joined by bars, so only the password depends on the key. Most tests fill the
 * fields, click save, change something on disk and start again to see what the form shows.
 * Starting can also copy both files from the working directory. Message boxes are collected in
 * dialogs.boxes, which the tests clear when only later ones should count.
 */
#include <sys/stat.h>
#include <QLineEdit>
#include <QPushButton>

#include "storage/connection_profile.h"
#include "support/gui_fixture.h"

using namespace tavimor;
using namespace tavimor::testing;
namespace fs = std::filesystem;

namespace {

class ProfileTest : public GuiTest {
protected:
    // Starts the app anew on the same data_dir, so the fields then show what was loaded and not
    // what was typed. GoogleTest runs TearDown once more after the test, so it must bear repeating
    // and must leave the files in place.
    void restart() {
        TearDown();
        dialogs.boxes.clear();
        start_app();
    }
    std::string debug_log() { return read_file(data_dir / "tavimor_debug.log"); }
    // Masks off the file type, so a regular file's 0100600 compares as 0600. The struct starts
    // zeroed, so a missing file gives 0, which matches no mode expected here.
    unsigned mode_of(const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 0777;
    }
};

}  // namespace

TEST_F(ProfileTest, FirstStartCreatesOnlyTheKey) {
    start_app();
    const std::string key = read_file(data_dir / "secret.key");
    // The closing '=' is the last of the 44 characters, so a line end after the key would fail
    // both checks.
    EXPECT_EQ(key.size(), 44u);
    EXPECT_EQ(key.back(), '=');
    EXPECT_EQ(mode_of(data_dir / "secret.key"), 0600u);
    EXPECT_FALSE(fs::exists(data_dir / "config.enc"));
    EXPECT_EQ(find<QLineEdit>("txt_basedn")->text(), "DC=example,DC=com");
}

TEST_F(ProfileTest, SaveAndLoadRoundTrip) {
    start_app();
    // The blanks around these three values must be gone after saving, while those around the
    // password belong to it and must come back.
    find<QLineEdit>("txt_server")->setText("  dc1.example.com ");
    find<QLineEdit>("txt_basedn")->setText(" OU=Staff,DC=example,DC=com ");
    find<QLineEdit>("txt_admin")->setText(" EXAMPLE\\admin ");
    const QString password = "  Pässwörd ☃ 𝄞  ";
    find<QLineEdit>("txt_password")->setText(password);
    click("btn_save_credentials");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().kind, "info");
    EXPECT_EQ(dialogs.last().title, "Success");
    EXPECT_EQ(dialogs.last().text, "Credentials encrypted and saved securely.");
    EXPECT_EQ(mode_of(data_dir / "config.enc"), 0600u);

    const std::string line = read_file(data_dir / "config.enc");
    // rfind with position 0 can only match at the start, which makes this a prefix test; the rest
    // of the encrypted part is not compared.
    EXPECT_EQ(line.rfind("dc1.example.com|OU=Staff,DC=example,DC=com|EXAMPLE\\admin|gAAAAA", 0), 0u) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find("Pässwörd"), std::string::npos);

    restart();
    EXPECT_EQ(find<QLineEdit>("txt_server")->text(), "dc1.example.com");
    EXPECT_EQ(find<QLineEdit>("txt_basedn")->text(), "OU=Staff,DC=example,DC=com");
    EXPECT_EQ(find<QLineEdit>("txt_admin")->text(), "EXAMPLE\\admin");
    EXPECT_EQ(find<QLineEdit>("txt_password")->text(), password);
    EXPECT_FALSE(fs::exists(data_dir / "tavimor_debug.log"));
}

TEST_F(ProfileTest, FilesCopiedFromTheWorkingDirectoryAreOwnerOnly) {
    // A key and a profile left readable by everyone in an older program's folder.
    start_app();
    find<QLineEdit>("txt_server")->setText("dc1.example.com");
    find<QLineEdit>("txt_password")->setText("Legacy-Pass-1");
    click("btn_save_credentials");
    TearDown();
    TempDir legacy;
    for (const char* name : {"secret.key", "config.enc"}) {
        // Renaming does not work across file systems, so data_dir and the temporary folder have to
        // share one.
        fs::rename(data_dir / name, legacy / name);
        // Readable by all but writable by the owner alone: this is still adopted, and the copy is
        // tightened to 0600.
        fs::permissions(legacy / name, fs::perms(0644));
    }
    // The working directory belongs to the whole process, so it is put back right after the start
    // that should look into legacy, before that folder is removed.
    const fs::path old_cwd = fs::current_path();
    fs::current_path(legacy.path());
    dialogs.boxes.clear();
    start_app();
    fs::current_path(old_cwd);
    for (const char* name : {"secret.key", "config.enc"}) {
        EXPECT_EQ(mode_of(data_dir / name), 0600u) << name;
        EXPECT_EQ(read_file(data_dir / name), read_file(legacy / name)) << name;
        EXPECT_EQ(mode_of(legacy / name), 0644u) << name;  // the old file stays as it was
    }
    EXPECT_EQ(find<QLineEdit>("txt_server")->text(), "dc1.example.com");
    EXPECT_EQ(find<QLineEdit>("txt_password")->text(), "Legacy-Pass-1");
}

TEST_F(ProfileTest, FilesOthersCouldHaveWrittenAreNotAdopted) {
    // A key and a profile in the working folder that group members could have
    // replaced: a planted key and profile would point the saved connection at
    // another server.
    start_app();
    find<QLineEdit>("txt_server")->setText("dc1.example.com");
    find<QLineEdit>("txt_password")->setText("Legacy-Pass-1");
    click("btn_save_credentials");
    TearDown();
    TempDir legacy;
    for (const char* name : {"secret.key", "config.enc"}) {
        fs::rename(data_dir / name, legacy / name);
        // Differs from the 0644 of the adopted files only in the group's write bit, which is what
        // decides here.
        fs::permissions(legacy / name, fs::perms(0664));
    }
    // Removes anything logged by the first start, so that the messages found below come from the
    // second.
    fs::remove(data_dir / "tavimor_debug.log");
    const fs::path old_cwd = fs::current_path();
    fs::current_path(legacy.path());
    dialogs.boxes.clear();
    start_app();
    fs::current_path(old_cwd);
    EXPECT_EQ(find<QLineEdit>("txt_server")->text(), "");
    EXPECT_EQ(find<QLineEdit>("txt_password")->text(), "");
    EXPECT_FALSE(fs::exists(data_dir / "config.enc"));
    const std::string debug = read_file(data_dir / "tavimor_debug.log");
    for (const char* name : {"secret.key", "config.enc"}) {
        EXPECT_NE(debug.find("] _migrate_legacy_file: not adopting " + (legacy / name).string() +
                             ": writable by group or others\r\n"),
                  std::string::npos)
            << debug;
        EXPECT_EQ(mode_of(legacy / name), 0664u);  // left as it was
    }
}

TEST_F(ProfileTest, EmptyFieldsSaveAndEmptyTheSampleBaseDn) {
    start_app();
    find<QLineEdit>("txt_basedn")->clear();
    click("btn_save_credentials");
    // Three empty fields leave just their bars, and even an empty password is stored in encrypted
    // form.
    EXPECT_EQ(read_file(data_dir / "config.enc").rfind("|||gAAAAA", 0), 0u);
    restart();
    // A saved empty base DN wins over the sample one, which appears only when no profile is
    // loaded.
    EXPECT_EQ(find<QLineEdit>("txt_basedn")->text(), "");
    EXPECT_EQ(find<QLineEdit>("txt_password")->text(), "");
}

TEST_F(ProfileTest, DeletedKeyKeepsFieldsButNotThePassword) {
    start_app();
    fill_connection();
    click("btn_save_credentials");
    // The saved password can no longer be decrypted, but the other three fields are plain text and
    // still load. The failure goes to the debug log as a single line, without a message box.
    fs::remove(data_dir / "secret.key");
    restart();
    EXPECT_EQ(find<QLineEdit>("txt_server")->text().toStdString(), DcEnv::get().host);
    EXPECT_EQ(find<QLineEdit>("txt_admin")->text().toStdString(), DcEnv::get().admin);
    EXPECT_EQ(find<QLineEdit>("txt_password")->text(), "");
    const std::string log = debug_log();
    EXPECT_NE(log.find("] load_credentials: could not decrypt/populate saved credentials: "), std::string::npos);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(ProfileTest, BarInAFieldMakesTheProfileIgnored) {
    start_app();
    find<QLineEdit>("txt_server")->setText("dc1");
    // The bar is also the separator: dc1, OU=A, B,DC=x, admin and the password make five parts
    // instead of four. The next start then ignores the whole profile, shows the sample base DN and
    // logs nothing.
    find<QLineEdit>("txt_basedn")->setText("OU=A|B,DC=x");
    find<QLineEdit>("txt_admin")->setText("admin");
    click("btn_save_credentials");
    EXPECT_EQ(dialogs.last().title, "Success");
    restart();
    EXPECT_EQ(find<QLineEdit>("txt_server")->text(), "");
    EXPECT_EQ(find<QLineEdit>("txt_basedn")->text(), "DC=example,DC=com");
    EXPECT_FALSE(fs::exists(data_dir / "tavimor_debug.log"));
}

TEST_F(ProfileTest, InvalidKeyFileWarnsAndLeavesTheProfileAlone) {
    start_app();
    find<QLineEdit>("txt_server")->setText("dc1");
    find<QLineEdit>("txt_password")->setText("secret");
    click("btn_save_credentials");
    const std::string saved = read_file(data_dir / "config.enc");
    // From here on the key file exists but is unusable, unlike the deleted key above: the start
    // warns, and saving is refused.
    write_file(data_dir / "secret.key", "not a key");
    restart();
    ASSERT_FALSE(dialogs.boxes.empty());
    EXPECT_EQ(dialogs.boxes.front().kind, "warning");
    EXPECT_TRUE(dialogs.boxes.front().text.contains("secret.key")) << dialogs.boxes.front().text.toStdString();
    EXPECT_EQ(find<QLineEdit>("txt_server")->text(), "dc1");
    EXPECT_EQ(find<QLineEdit>("txt_password")->text(), "");
    dialogs.boxes.clear();
    click("btn_save_credentials");
    EXPECT_EQ(dialogs.last().title, "Error");
    EXPECT_TRUE(dialogs.last().text.startsWith("Failed to save credentials: "));
    EXPECT_EQ(read_file(data_dir / "config.enc"), saved);
    // The bad key must not be replaced by a new one, since the password already in config.enc
    // could not be decrypted with that.
    EXPECT_EQ(read_file(data_dir / "secret.key"), "not a key");
}

TEST_F(ProfileTest, FailedSaveKeepsThePreviousProfile) {
    start_app();
    find<QLineEdit>("txt_server")->setText("first");
    click("btn_save_credentials");
    const std::string saved = read_file(data_dir / "config.enc");
    // A folder of that name blocks the write even for root, whom permission bits would not stop.
    fs::create_directory(data_dir / "config.enc.tmp");  // the file written beside cannot be made
    find<QLineEdit>("txt_server")->setText("second");
    dialogs.boxes.clear();
    click("btn_save_credentials");
    EXPECT_EQ(dialogs.last().title, "Error");
    EXPECT_TRUE(dialogs.last().text.startsWith("Failed to save credentials: ["));
    // The old profile must be intact byte for byte, so config.enc may not be touched until the new
    // content is completely written.
    EXPECT_EQ(read_file(data_dir / "config.enc"), saved);
}
