#pragma once
// Shared helpers of the computer administration GUI tests: an app connected to
// the test domain controller, computers made for one test, the action-log rows,
// and a check after every test that no LAPS password or BitLocker recovery
// password reached any file the program wrote or any box it showed.
#include <unistd.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "directory/directory_connection.h"
#include "support/action_log.h"
#include "support/dc_connect.h"
#include "support/gui_fixture.h"

namespace tavimor::testing {

inline const std::string FLEET = "OU=Fleet,DC=example,DC=com";
inline const std::string LAB = "OU=Lab,OU=Fleet,DC=example,DC=com";

// Every LAPS password of the seeded directory.
inline const std::vector<std::string> SEEDED_LAPS_PASSWORDS = {
    "Lg7-Legacy-Pw#1", "Wn7-Json-Pw#2",   "Wn7-NoExp-Pw#3",    "Bt7-Legacy-Pw#4",     "Bt7-Win-Pw#5",
    "Br7-Branch-Pw#6", "Hd7-Hidden-Pw#7", "Legacy-Laps-Pc02!", "Windows-Laps-Srv01!", "Nj7-Not-Json"};

// Every BitLocker recovery password of the seeded directory.
inline const std::vector<std::string> SEEDED_BITLOCKER_PASSWORDS = {
    "111111-122221-133331-144441-155551-166661-177771-188881",
    "211112-222222-233332-244442-255552-266662-277772-288882",
    "311113-322223-333333-344443-355553-366663-377773-388883"};

struct TestComputer {
    QString name;  // cn and sAMAccountName without "$"
    std::string dn;
};

class ComputerGuiTest : public GuiTest {
protected:
    void SetUp() override {
        start_app();
        fill_connection();
    }

    void TearDown() override {
        // No LAPS or BitLocker password in any file written by the program during this test.
        std::vector<std::string> secrets = SEEDED_LAPS_PASSWORDS;
        secrets.insert(secrets.end(), SEEDED_BITLOCKER_PASSWORDS.begin(), SEEDED_BITLOCKER_PASSWORDS.end());
        for (const auto* dir : {&home_dir, &data_dir}) {
            for (const auto& f : std::filesystem::recursive_directory_iterator(dir->path())) {
                if (!f.is_regular_file()) continue;
                const std::string content = read_file(f.path());
                for (const auto& password : secrets)
                    EXPECT_EQ(content.find(password), std::string::npos) << password << " in " << f.path();
            }
        }
        for (const auto& box : dialogs.boxes)
            for (const auto& password : secrets)
                EXPECT_FALSE(box.text.contains(QString::fromStdString(password))) << password << " in a box";
        GuiTest::TearDown();
    }

    DirectoryConnection& admin() {
        if (!admin_) {
            const auto& dc = DcEnv::get();
            admin_ = DirectoryConnection::open(dc.host, Security::Plain, dc.admin, dc.password, dc_test_options());
        }
        return *admin_;
    }

    // A new workstation account with a name unique to this process.
    // Its cn is `cn_prefix` followed by the account name.
    TestComputer new_computer(std::int64_t uac = 4096, const std::string& parent = FLEET,
                              const std::string& cn_prefix = {}) {
        static int counter = 0;
        const std::string name = "C7-" + std::to_string(getpid() % 100000) + "-" + std::to_string(++counter);
        const std::string cn = cn_prefix + name;
        std::string rdn_value;
        for (char c : cn) {
            if (c == ',' || c == '\\' || c == '+' || c == '"' || c == '<' || c == '>' || c == ';' || c == '=')
                rdn_value += '\\';
            rdn_value += c;
        }
        const std::string dn = "CN=" + rdn_value + "," + parent;
        const bool added = admin().add(dn, {{"objectClass", {std::string("computer")}},
                                            {"cn", {cn}},
                                            {"sAMAccountName", {name + "$"}},
                                            {"userAccountControl", {uac}}});
        if (!added) throw std::runtime_error("could not add " + dn + ": " + admin().result_text());
        return {QString::fromStdString(name), dn};
    }

    // The computer's userAccountControl, or -1 when the DN does not exist.
    std::int64_t uac_of(const std::string& dn) {
        if (!admin().search(dn, "(objectClass=*)", {"userAccountControl"}, std::nullopt, true) ||
            admin().entries().empty())
            return -1;
        const Scalar* v = admin().entries().front().get("userAccountControl").first();
        return v && std::holds_alternative<std::int64_t>(*v) ? std::get<std::int64_t>(*v) : -2;
    }
    bool exists(const std::string& dn) { return uac_of(dn) != -1; }

    // Data rows of the local action log, as stored.
    std::vector<std::string> log_rows() const { return ActionLog::local(home_dir.path()).rows(); }
    static bool ends_with(const std::string& text, const std::string& tail) {
        return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    }
    void expect_rows(const std::vector<std::array<QString, 3>>& expected) const {
        const auto rows = log_rows();
        ASSERT_EQ(rows.size(), expected.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto tail = "," + stored_tail(expected[i][0], expected[i][1], expected[i][2]);
            EXPECT_TRUE(ends_with(rows[i], tail)) << rows[i] << "\n  expected to end with\n" << tail;
        }
    }

    // Open results windows, newest last.
    std::vector<QWidget*> results_windows() const {
        std::vector<QWidget*> found;
        for (auto* w : window->findChildren<QWidget*>("results_window"))
            if (w->isVisible()) found.push_back(w);
        return found;
    }
    static QString results_text(QWidget* window) {
        auto* text = window->findChild<QPlainTextEdit*>("txt_results");
        return text ? text->toPlainText() : QString();
    }

    std::unique_ptr<DirectoryConnection> admin_;
};

}  // namespace tavimor::testing
