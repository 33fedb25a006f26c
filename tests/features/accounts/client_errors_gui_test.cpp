// Errors raised by the LDAP client itself (the connection cut under an
// operation), and the closing of every connection an operation opened.
#include <QCheckBox>
#include <QPlainTextEdit>

#include "directory/resolvers.h"
#include "features/accounts/accounts_fixture.h"
#include "support/loopback_relay.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// An operation, as the object name of the button that runs it.
using Op = const char*;

class AccountClientErrorsTest : public AccountsTest {
protected:
    // A request larger than the proxy lets through: the connection is cut under it.
    const std::string long_name = std::string(6000, 'X');
};

}  // namespace

TEST_F(AccountClientErrorsTest, ErrorDuringALookupIsShownAndLogsNothing) {
    LoopbackRelay proxy(DcEnv::get().host, 389, cut_chunks_above(4000));
    find<QLineEdit>("txt_server")->setText(QString::fromStdString(proxy.address()));
    const std::string group = unique("cgrp");
    create_group(group);
    struct Case {
        Op op;
        std::string user, group;
    } cases[] = {
        {"btn_add_to_group", long_name, group},
        {"btn_add_to_group", "jdoe", long_name},  // the second lookup
        {"btn_remove_from_group", long_name, group},
        {"btn_unlock_account", long_name, ""},
        {"btn_enable_account", long_name, ""},
        {"btn_disable_account", long_name, ""},
        {"btn_move_user", long_name, ""},
    };
    find<QLineEdit>("txt_user_dest_ou")->setText(QString::fromStdString(DEST_OU));
    for (const auto& c : cases) {
        find<QLineEdit>("txt_user")->setText(QString::fromStdString(c.user));
        find<QLineEdit>("txt_group")->setText(QString::fromStdString(c.group));
        boxes.boxes.clear();
        click(c.op);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.last().kind, "error");
        EXPECT_EQ(boxes.last().title, "Error");
        EXPECT_TRUE(boxes.last().text.contains("Can't contact LDAP server")) << boxes.last().text.toStdString();
    }
    EXPECT_EQ(proxy.cuts(), 7);
    EXPECT_TRUE(action_rows().empty());
    EXPECT_TRUE(proxy.wait_all_closed());
}

TEST_F(AccountClientErrorsTest, ErrorDuringAMoveIsLoggedAsError) {
    LoopbackRelay proxy(DcEnv::get().host, 389, cut_chunks_above(4000));
    find<QLineEdit>("txt_server")->setText(QString::fromStdString(proxy.address()));
    const std::string sam = unique("cm");
    const std::string dn = create_user(sam);
    const std::string dest = "OU=" + std::string(6000, 'y') + "," + TESTS_OU;
    find<QLineEdit>("txt_user")->setText(QString::fromStdString(sam));
    find<QLineEdit>("txt_user_dest_ou")->setText(QString::fromStdString(dest));
    boxes.answers = {true};
    click("btn_move_user");
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.last().title, "Error");
    const std::string e = boxes.last().text.toStdString();
    EXPECT_NE(e.find("Can't contact LDAP server"), std::string::npos) << e;
    EXPECT_EQ(action_rows(), (std::vector<ActionRow>{{"Move User", dn + " -> " + dest, "ERROR: " + e}}));
    EXPECT_TRUE(exists(dn));
    EXPECT_TRUE(proxy.wait_all_closed());
}

TEST_F(AccountClientErrorsTest, BulkRunMarksTheRemainingNamesAndStillReports) {
    LoopbackRelay proxy(DcEnv::get().host, 389, cut_chunks_above(4000));
    find<QLineEdit>("txt_server")->setText(QString::fromStdString(proxy.address()));
    const std::string a = unique("ca"), b = unique("cb");
    create_user(a);
    create_user(b);
    const std::string group = unique("cgrp");
    const std::string group_dn = create_group(group);

    // Names are looked up a batch at a time: a and names of nobody fill the
    // first batch, whose search is answered before the cut; the long name's
    // batch is cut. The members found go out in one modify after the last
    // search, so a was never written: it carries the error with every name
    // not settled, and the group is left as it was.
    std::string first_batch = a;
    for (size_t i = 1; i < NAMES_PER_SEARCH; ++i) first_batch += "\nnx" + std::to_string(i);
    find<QPlainTextEdit>("txt_bulk_users")
        ->setPlainText(QString::fromStdString(first_batch + "\n" + long_name + "\n" + b));
    find<QLineEdit>("txt_bulk_target_group")->setText(QString::fromStdString(group));
    boxes.answers = {true};
    click("btn_bulk_add_to_group");
    ASSERT_EQ(boxes.boxes.size(), 1u);  // the question only
    auto windows = results_windows();
    ASSERT_EQ(windows.size(), 1u);
    const QString shown = windows[0]->findChild<QPlainTextEdit*>("txt_results")->toPlainText();
    delete windows[0];
    const auto rows = action_rows();
    const size_t total = NAMES_PER_SEARCH + 2, cut = NAMES_PER_SEARCH;
    ASSERT_EQ(rows.size(), total);
    EXPECT_EQ(rows[cut].target, long_name + " -> " + group);
    EXPECT_EQ(rows[cut].result.rfind("ERROR: ", 0), 0u) << rows[cut].result;
    EXPECT_NE(rows[cut].result.find("Can't contact LDAP server"), std::string::npos);
    EXPECT_EQ(rows[0], (ActionRow{"Bulk Add to Group", a + " -> " + group, rows[cut].result}));
    for (size_t i = 1; i < cut; ++i)
        EXPECT_EQ(rows[i], (ActionRow{"Bulk Add to Group", "nx" + std::to_string(i) + " -> " + group, "NOT FOUND"}));
    EXPECT_EQ(rows[cut + 1], (ActionRow{"Bulk Add to Group", b + " -> " + group, rows[cut].result}));
    EXPECT_TRUE(shown.startsWith(QString("0/%1 succeeded\n\n").arg(total) + QString::fromStdString(a) + ": " +
                                 QString::fromStdString(rows[cut].result) + "\n"));
    EXPECT_TRUE(shown.endsWith(QString::fromStdString(b + ": " + rows[cut].result + "\n")));
    EXPECT_TRUE(members(group_dn).empty());

    // The group lookup itself cut: every name carries the error.
    find<QLineEdit>("txt_bulk_target_group")->setText(QString::fromStdString(long_name));
    find<QPlainTextEdit>("txt_bulk_users")->setPlainText(QString::fromStdString(a + "\n" + b));
    boxes.answers = {true};
    click("btn_bulk_remove_from_group");
    windows = results_windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(windows[0]->findChild<QPlainTextEdit*>("txt_results")->toPlainText().startsWith("0/2 succeeded"));
    const auto more = action_rows();
    ASSERT_EQ(more.size(), total + 2);
    for (size_t i = total; i < total + 2; ++i) {
        EXPECT_EQ(more[i].action, "Bulk Remove from Group");
        EXPECT_EQ(more[i].result.rfind("ERROR: ", 0), 0u) << more[i].result;
    }
    EXPECT_TRUE(proxy.wait_all_closed());
}

// Every path out of an operation closes the connection it opened.
TEST_F(AccountClientErrorsTest, EveryPathClosesItsConnection) {
    LoopbackRelay proxy(DcEnv::get().host, 389);
    find<QLineEdit>("txt_server")->setText(QString::fromStdString(proxy.address()));
    const std::string sam = unique("cc");
    create_user(sam);
    find<QLineEdit>("txt_user_dest_ou")->setText(QString::fromStdString(DEST_OU));

    find<QLineEdit>("txt_user")->setText("no-such-user");
    find<QLineEdit>("txt_group")->setText("Helpdesk");
    for (Op op : {"btn_add_to_group", "btn_unlock_account", "btn_enable_account", "btn_move_user"}) click(op);
    find<QLineEdit>("txt_user")->setText(QString::fromStdString(sam));
    // The refusal is shown only after the connection is closed.
    std::optional<bool> closed_at_refusal;
    boxes.on_box = [&](const QString& title) {
        if (title == "Not Allowed") closed_at_refusal = proxy.wait_all_closed();
    };
    find<QCheckBox>("var_user_restrict")->click();  // on in the Settings tab, with no allowed OUs
    click("btn_disable_account");
    find<QCheckBox>("var_user_restrict")->click();  // off again
    EXPECT_EQ(closed_at_refusal, true);
    boxes.answers = {false};
    click("btn_move_user");
    find<QLineEdit>("txt_user")->setText("no-such-user");
    find<QPlainTextEdit>("txt_bulk_users")->setPlainText("jdoe");
    find<QLineEdit>("txt_bulk_target_group")->setText("no-such-group");
    boxes.answers = {true};
    click("btn_bulk_add_to_group");

    EXPECT_EQ(proxy.accepted_connections(), 7);
    EXPECT_TRUE(proxy.wait_all_closed());
    EXPECT_TRUE(action_rows().empty());
}
