// The locked-out accounts report against accounts really locked by bad binds
// (tests/fixtures/seed.d/21-lockouts.sh).
#include <QListWidget>
#include <QPushButton>

#include "directory/directory_connection.h"
#include "features/lookups/lookup_support.h"
#include "support/dc_connect.h"
#include "support/loopback_relay.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// Drives the locked-out accounts list through the main window's buttons, then checks the recorded
// message boxes, the lines of the list, the action-log rows and sometimes the directory itself.
// The fixture fills the connection fields before a test starts, and a test edits one of them to
// make a later connection fail or search elsewhere. A refresh has to come before an unlock,
// because the list starts empty and the unlock works on its current line. Two tests really clear a
// lockout, so they need accounts that are still locked; the others leave lklock1 and lklock2
// locked.
const QRegularExpression LOCKED_TIME("\\(locked: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d UTC\\)$");

class LockedOutTest : public HookedGuiTest {
protected:
    QListWidget* list() { return find<QListWidget>("lst_locked_accounts"); }
    // The account name behind each line of the list.
    std::vector<QString> account_names() {
        std::vector<QString> names;
        // The name comes from the item's user data and not from its text, so a line and the
        // account stored behind it are checked separately. Index i equals the list row, so a
        // result of line_of() can index this vector.
        for (int i = 0; i < list()->count(); ++i) names.push_back(list()->item(i)->data(Qt::UserRole).toString());
        return names;
    }

    // The three spaces that follow the account in a line are part of the match and end the name:
    // "lklock1" would not find a line for "lklock10". Returns -1 when no line matches, which some
    // tests expect as proof that an account is not listed.
    int line_of(const QString& account) {
        for (int i = 0; i < list()->count(); ++i)
            if (list()->item(i)->text().startsWith(account + "   ")) return i;
        return -1;
    }

    // The stored tail of an "Unlock Account" row, quoted as the action log quotes it.
    static std::string unlock_row(const std::string& account, const std::string& result) {
        return stored_tail("Unlock Account", QString::fromStdString(account), QString::fromStdString(result));
    }

    // lockoutTime of an account as the directory holds it now.
    static std::string lockout_time_of(const std::string& account) {
        const auto& dc = DcEnv::get();
        // The test opens its own admin connection, apart from the window's fields, so this still
        // works after a test has typed a wrong password or a relay address there. "absent" means
        // that no account matched; a cleared lockout reads "0".
        auto conn = DirectoryConnection::open(dc.host, Security::Plain, dc.admin, dc.password, dc_test_options());
        conn->search(dc.basedn, "(sAMAccountName=" + account + ")", {"lockoutTime"});
        return conn->entries().empty() ? "absent" : conn->entries().front().text("lockoutTime");
    }
};

}  // namespace

TEST_F(LockedOutTest, UnlockBeforeAnyRefreshWarns) {
    EXPECT_EQ(list()->count(), 0);  // not filled at start-up
    click("btn_unlock_selected");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.last().kind, "warning");
    EXPECT_EQ(boxes.last().title, "Warning");
    EXPECT_EQ(boxes.last().text, "Select an account from the list first.");
}

TEST_F(LockedOutTest, RefreshListsTheLockedAccounts) {
    click("btn_refresh_locked");
    EXPECT_TRUE(boxes.boxes.empty());
    // The checks below use one index for both the lines and the names, which needs one name per
    // line.
    ASSERT_EQ(account_names().size(), static_cast<size_t>(list()->count()));
    const int one = line_of("lklock1"), two = line_of("lklock2");
    ASSERT_GE(one, 0);
    ASSERT_GE(two, 0);
    const QString line_one = list()->item(one)->text(), line_two = list()->item(two)->text();
    EXPECT_TRUE(line_one.startsWith("lklock1   \u2014   Locked One   (locked: ")) << line_one.toStdString();
    // The prefix check stops at "(locked: ". This pattern covers the rest and is anchored at the
    // end, so nothing may follow "UTC)". The digits stay open because they depend on when the bad
    // binds ran.
    EXPECT_TRUE(LOCKED_TIME.match(line_one).hasMatch()) << line_one.toStdString();
    // Without a display name the account name stands twice.
    EXPECT_TRUE(line_two.startsWith("lklock2   \u2014   lklock2   (locked: ")) << line_two.toStdString();
    EXPECT_EQ(account_names()[static_cast<size_t>(one)], "lklock1");
    EXPECT_EQ(account_names()[static_cast<size_t>(two)], "lklock2");
    EXPECT_EQ(line_of("jdoe"), -1);

    // A refresh that cannot connect leaves the list as it was.
    const int count = list()->count();
    find<QLineEdit>("txt_password")->setText("wrong-password");
    click("btn_refresh_locked");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.last().title, "Connection Failed");
    EXPECT_EQ(list()->count(), count);
    EXPECT_EQ(account_names().size(), static_cast<size_t>(count));
    EXPECT_TRUE(rows().empty());
}

TEST_F(LockedOutTest, UnlockShowsSuccessAndLogsBeforeTheRefreshConnects) {
    click("btn_refresh_locked");
    const int line = line_of("lkunlockme");
    ASSERT_GE(line, 0) << "lkunlockme is no longer locked: start a fresh test domain controller";
    list()->setCurrentRow(line);

    // At the success box: no row yet. Breaking the password there makes the
    // refresh's own connection fail, which shows that it opens only afterwards.
    std::vector<std::string> rows_at_success, rows_at_refresh;
    boxes.on_box = [&](const RecordedBox& box) {
        if (box.title == "Success") {
            rows_at_success = rows();
            find<QLineEdit>("txt_password")->setText("wrong-password");
        } else if (box.title == "Connection Failed") {
            rows_at_refresh = rows();
        }
    };
    click("btn_unlock_selected");
    // The hook refers to locals of this test while `boxes` is a fixture member that outlives them,
    // so it is removed as soon as the click is over.
    boxes.on_box = nullptr;

    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].kind, "info");
    EXPECT_EQ(boxes.boxes[0].title, "Success");
    EXPECT_EQ(boxes.boxes[0].text, "Unlocked: lkunlockme");
    EXPECT_EQ(boxes.boxes[1].title, "Connection Failed");
    // No row at the first box and one at the second place the log write between the success
    // message and the refresh's connection.
    EXPECT_TRUE(rows_at_success.empty());
    ASSERT_EQ(rows_at_refresh.size(), 1u);
    EXPECT_EQ(row_tail(rows_at_refresh[0]), "Unlock Account,lkunlockme,SUCCESS (via Locked-Out report)");
    EXPECT_EQ(lockout_time_of("lkunlockme"), "0");
    EXPECT_GE(line_of("lkunlockme"), 0);  // the failed refresh left the list alone

    // Restores the password that the hook replaced, so that this refresh connects and can drop the
    // unlocked account while lklock1 stays.
    fill_connection();
    boxes.boxes.clear();
    click("btn_refresh_locked");
    EXPECT_EQ(line_of("lkunlockme"), -1);
    EXPECT_GE(line_of("lklock1"), 0);
}

TEST_F(LockedOutTest, UnlockingTheOnlyListedAccountEmptiesTheList) {
    // This Base DN holds a single locked account, so the refresh after its unlock finds none.
    fill_connection("OU=LockOne,DC=example,DC=com");
    click("btn_refresh_locked");
    ASSERT_EQ(list()->count(), 1) << "lkunlockone is no longer locked: start a fresh test domain controller";
    EXPECT_TRUE(list()->item(0)->text().startsWith("lkunlockone   \u2014   Lonely Lock   (locked: "));
    list()->setCurrentRow(0);
    click("btn_unlock_selected");
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].text, "Unlocked: lkunlockone");
    EXPECT_EQ(boxes.boxes[1].kind, "info");
    EXPECT_EQ(boxes.boxes[1].title, "No Locked Accounts");
    EXPECT_EQ(boxes.boxes[1].text, "No currently locked-out accounts were found.");
    EXPECT_EQ(list()->count(), 0);
    EXPECT_TRUE(account_names().empty());
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(row_tail(rows()[0]), "Unlock Account,lkunlockone,SUCCESS (via Locked-Out report)");
}

TEST_F(LockedOutTest, UserNoLongerFoundIsNotRefreshed) {
    click("btn_refresh_locked");
    const int line = line_of("lklock1");
    ASSERT_GE(line, 0);
    list()->setCurrentRow(line);
    const int count = list()->count();
    fill_connection("OU=LockOne,DC=example,DC=com");  // the account is not below this Base DN
    click("btn_unlock_selected");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.last().kind, "error");
    EXPECT_EQ(boxes.last().text, "User not found.");
    // A refresh under the narrower Base DN would have shortened the list, so an unchanged count
    // shows that none ran.
    EXPECT_EQ(list()->count(), count);
    EXPECT_TRUE(rows().empty());
    EXPECT_NE(lockout_time_of("lklock1"), "0");
}

TEST_F(LockedOutTest, RefusedUnlockIsLoggedAndRefreshed) {
    click("btn_refresh_locked");
    const int line = line_of("lklock1");
    ASSERT_GE(line, 0);
    list()->setCurrentRow(line);
    // An ordinary user may not clear another account's lockout.
    const std::string user_password = DcEnv::get().user_password;
    ASSERT_FALSE(user_password.empty());
    find<QLineEdit>("txt_admin")->setText("lkmail@example.com");
    find<QLineEdit>("txt_password")->setText(QString::fromStdString(user_password));
    click("btn_unlock_selected");
    // At least one box, not exactly one: the refresh that follows runs as the same ordinary user
    // and may add its own.
    ASSERT_GE(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].kind, "error");
    EXPECT_EQ(boxes.boxes[0].title, "Error");
    // The server's text is taken from the box to build the expected row, so the log must hold the
    // same words after "FAILED: ".
    const QString result = boxes.boxes[0].text;
    EXPECT_TRUE(result.startsWith("insufficientAccessRights (50)")) << result.toStdString();
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(row_tail(rows()[0]), unlock_row("lklock1", "FAILED: " + result.toStdString()));
    EXPECT_NE(lockout_time_of("lklock1"), "0");
}

TEST_F(LockedOutTest, BrokenConnectionDuringUnlockAndRefresh) {
    click("btn_refresh_locked");
    const int line = line_of("lklock2");
    ASSERT_GE(line, 0);
    list()->setCurrentRow(line);
    // The server "goes away" whenever a request naming lockoutTime is sent:
    // the unlock's write and then the refresh's search.
    LoopbackRelay proxy(DcEnv::get().host, 389, RelayTls::in_folder(DcEnv::get().tls_dir()),
                        cut_when_sent("lockoutTime"));
    // Typed in only after the first refresh, whose own search for lockoutTime the relay would have
    // cut.
    find<QLineEdit>("txt_server")->setText(QString::fromStdString(proxy.address()));
    click("btn_unlock_selected");
    // One box for the failed write, one for the failed search, and one because that search left
    // nothing to list.
    ASSERT_EQ(boxes.boxes.size(), 3u);
    EXPECT_EQ(boxes.boxes[0].kind, "error");
    EXPECT_TRUE(boxes.boxes[0].text.contains("Can't contact LDAP server")) << boxes.boxes[0].text.toStdString();
    EXPECT_EQ(boxes.boxes[1].kind, "error");  // the refresh's search
    EXPECT_EQ(boxes.boxes[2].title, "No Locked Accounts");
    EXPECT_EQ(list()->count(), 0);  // a refresh whose search failed empties the list
    EXPECT_TRUE(account_names().empty());
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(row_tail(rows()[0]), unlock_row("lklock2", "FAILED: " + boxes.boxes[0].text.toStdString()));
    EXPECT_TRUE(proxy.wait_all_closed());
    // Read past the relay, straight from the server: the cut write did not take effect.
    EXPECT_NE(lockout_time_of("lklock2"), "0");

    // With nothing selected after that, the unlock warns.
    boxes.boxes.clear();
    click("btn_unlock_selected");
    EXPECT_EQ(boxes.last().text, "Select an account from the list first.");
}
