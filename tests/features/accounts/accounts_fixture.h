/*
 * Starts the application against the test domain controller with scripted dialogs, and keeps a
 * second, independent administrator connection for preparing and checking accounts. A test creates
 * its objects through that connection, drives the application, then reads the directory and the
 * action log to see what really happened. The dialogs record the number of log rows at each box,
 * so a test can tell whether a row was written before or after the operator was asked. Setup
 * failures in the helpers are reported as test failures, but the helpers still return.
 */
#pragma once
// The account administration tests: the app against the test domain
// controller, an administrator connection of the test's own for setting up
// and checking, and the action-log rows as written.
#include <unistd.h>
#include <QApplication>
#include <QPlainTextEdit>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "directory/directory_connection.h"
#include "directory/dn.h"
#include "support/action_log.h"
#include "support/bind_check.h"
#include "support/dc_connect.h"
#include "support/gui_fixture.h"

namespace tavimor::testing {

// Inside and Dest both lie below this OU, so a subtree search from here also covers them.
inline const std::string TESTS_OU = "OU=AcctTests,DC=example,DC=com";
inline const std::string INSIDE_OU = "OU=Inside,OU=AcctTests,DC=example,DC=com";
inline const std::string DEST_OU = "OU=Dest,OU=AcctTests,DC=example,DC=com";

// Scripted dialogs that also note, at every box, how many action-log rows
// had been written by then.
class WatchingDialogs : public ScriptedDialogs {
public:
    // May be left unset; each box is then noted with 0 rows.
    std::function<size_t()> count_rows;
    // One number per box, in the order the boxes were shown.
    std::vector<size_t> rows_at_box;
    std::function<void(const QString& title)> on_box;  // runs as each box is shown

    // Each override takes its note first and then hands over to the scripted dialog, so the count
    // is the state before the box is answered.
    void show_info(QWidget* p, const QString& t, const QString& x) override {
        note(t);
        ScriptedDialogs::show_info(p, t, x);
    }
    void show_warning(QWidget* p, const QString& t, const QString& x) override {
        note(t);
        ScriptedDialogs::show_warning(p, t, x);
    }
    void show_error(QWidget* p, const QString& t, const QString& x) override {
        note(t);
        ScriptedDialogs::show_error(p, t, x);
    }
    bool ask_yes_no(QWidget* p, const QString& t, const QString& x) override {
        note(t);
        return ScriptedDialogs::ask_yes_no(p, t, x);
    }

private:
    void note(const QString& title) {
        // The count is stored before on_box runs, so the callback already finds this box's number
        // at the end of the list.
        rows_at_box.push_back(count_rows ? count_rows() : 0);
        if (on_box) on_box(title);
    }
};

class AccountsTest : public GuiTest {
protected:
    WatchingDialogs boxes;
    std::unique_ptr<DirectoryConnection> dir;  // the test's own administrator connection

    void SetUp() override {
        setenv("LOGNAME", "tester", 1);
        // Set before the application starts, because a box may already appear during the start.
        boxes.count_rows = [this] { return action_rows().size(); };
        start_app_with(boxes);
        // Drops whatever the start has shown. Both lists are emptied together so that the same
        // index means the same box in each.
        boxes.boxes.clear();
        boxes.rows_at_box.clear();
        fill_connection();
        const auto& dc = DcEnv::get();
        // LDAPS, because the controller accepts the password written by create_user only over an
        // encrypted connection.
        dir = DirectoryConnection::open(dc.host, Security::Ldaps, dc.admin, dc.password, dc_test_options());
    }

    void TearDown() override {
        // Results windows are top-level widgets and are removed before the base class takes the
        // application down. The loop runs over a returned list, so deleting a window does not
        // change what it walks through.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "results_window") delete w;
        GuiTest::TearDown();
    }

    // A name no other test or run on this domain uses (sAMAccountName allows 20 characters).
    static std::string unique(const std::string& prefix) {
        static std::atomic<int> counter{0};
        // With process id 123456 the third call for "usr" gives "usr23456x3". The suffix takes at
        // least three characters and up to seven while the counter has one digit, so keep prefixes
        // short.
        return prefix + std::to_string(getpid() % 100000) + "x" + std::to_string(++counter);
    }

    // Asks the log in the test's home folder at every call, so rows written since the last call
    // are included.
    std::vector<ActionRow> action_rows() const { return ActionLog::local(home_dir.path()).actions(); }

    static std::string unicode_pwd(const std::string& password) {
        std::string out;
        // Quotes the password and adds a zero byte to each character, which is UTF-16 for ASCII
        // only: "ab" becomes four characters and eight bytes.
        for (char c : "\"" + password + "\"") out += c, out += '\0';
        return out;
    }

    // A user in `ou`; with a password (the seeded users' one) when asked.
    std::string create_user(const std::string& sam, const std::string& ou = TESTS_OU, std::int64_t uac = 512,
                            bool with_password = false, const std::string& cn = "") {
        // The account is made in three steps. It starts with flags 546 (512 normal, 32 no password
        // required, 2 disabled), so it can be added without a password; then the password is set
        // if asked for, and the wanted flags come last.
        const std::string dn = "CN=" + escape_dn_value(cn.empty() ? sam : cn) + "," + ou;
        std::vector<AddAttribute> attrs = {
            {"objectClass", {std::string("user")}},
            {"sAMAccountName", {sam}},
            {"userPrincipalName", {sam + "@example.com"}},
            {"userAccountControl", {std::int64_t{546}}},
        };
        EXPECT_TRUE(dir->add(dn, attrs)) << dir->result_text();
        if (with_password) {
            const std::string pw = unicode_pwd(user_password());
            EXPECT_TRUE(dir->modify(dn, {{ModOp::Replace, "unicodePwd", {Bytes(pw.begin(), pw.end())}}}))
                << dir->result_text();
        }
        EXPECT_TRUE(dir->modify(dn, {{ModOp::Replace, "userAccountControl", {uac}}})) << dir->result_text();
        return dn;
    }

    std::string create_group(const std::string& name, const std::vector<std::string>& members = {}) {
        const std::string dn = "CN=" + escape_dn_value(name) + "," + TESTS_OU;
        std::vector<AddAttribute> attrs = {
            {"objectClass", {std::string("group")}},
            {"sAMAccountName", {name}},
        };
        std::vector<WriteValue> values(members.begin(), members.end());
        // The attribute is left out for a group without members, since an LDAP add does not allow
        // an attribute with no values.
        if (!values.empty()) attrs.push_back({"member", values});
        EXPECT_TRUE(dir->add(dn, attrs)) << dir->result_text();
        return dn;
    }

    static std::string user_password() { return DcEnv::get().user_password; }

    DirectoryValue read(const std::string& dn, const std::string& attribute) {
        // A refused search and a missing entry both give an empty value; use exists() to tell a
        // missing object from a missing attribute.
        if (!dir->search(dn, "(objectClass=*)", {attribute}, std::nullopt, true) || dir->entries().empty()) return {};
        return dir->entries().front().get(attribute);
    }

    std::int64_t read_int(const std::string& dn, const std::string& attribute) {
        const DirectoryValue value = read(dn, attribute);
        const Scalar* v = value.first();
        // -1 stands for "no value", so it cannot be told from a stored -1. Text that is not a
        // number makes stoll throw.
        if (!v) return -1;
        if (auto* n = std::get_if<std::int64_t>(v)) return *n;
        return std::stoll(scalar_text(*v));
    }

    bool exists(const std::string& dn) {
        // A refused search also counts as "does not exist".
        return dir->search(dn, "(objectClass=*)", {"cn"}, std::nullopt, true) && !dir->entries().empty();
    }

    std::vector<std::string> members(const std::string& group_dn) {
        std::vector<std::string> out;
        // Kept in a named variable so that the values stay alive for the whole loop. A group that
        // cannot be read gives an empty list, just like one without members.
        const DirectoryValue value = read(group_dn, "member");
        for (const auto& v : value.values()) out.push_back(scalar_text(v));
        return out;
    }

    // Leaves the connection fields so that any attempt to connect would show a box.
    void forbid_connecting() { find<QLineEdit>("txt_server")->clear(); }

    // The pointers are only borrowed: TearDown deletes the windows that are still open.
    std::vector<QWidget*> results_windows() const {
        std::vector<QWidget*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "results_window") out.push_back(w);
        return out;
    }
};

}  // namespace tavimor::testing
