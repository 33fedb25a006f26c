// The Target Operations panel built alone over the test domain controller:
// what its account buttons do, say and log without the rest of the window.
#include "features/accounts/target_operations_panel.h"

#include "support/panel_fixture.h"
#include "ui/pickers/pickers.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

class TargetOperationsPanelTest : public PanelTest {
protected:
    // Initialised after the PanelTest base, whose window, context, policy, dialogs and connector
    // it takes. Every test here therefore starts with a finished panel.
    TargetOperationsPanel* panel =
        new TargetOperationsPanel(&window, context, policy, *new Pickers(&window, dialogs, connector, policy));
};

}  // namespace

TEST_F(TargetOperationsPanelTest, NamesThatCannotBeUsedWriteNothing) {
    struct Case {
        const char* button;
        QString username;
        // Index 0 and 1 are read only after the empty case has been skipped, so a filled entry
        // needs both strings.
        std::vector<std::string> box;  // kind, title; empty when the panel says nothing
        QString text;
    } cases[] = {
        {"btn_unlock_account", "", {"warning", "Warning"}, "Enter a Target Username."},
        {"btn_unlock_account", "no-such-user-here", {"error", "Error"}, "User not found."},
        {"btn_disable_account", "", {}, {}},
        {"btn_disable_account", "no-such-user-here", {}, {}},
    };
    for (const auto& c : cases) {
        dialogs.boxes.clear();
        type("txt_user", c.username);
        click(c.button);
        if (c.box.empty()) {
            EXPECT_TRUE(dialogs.boxes.empty()) << c.button << " " << c.username.toStdString();
            continue;
        }
        ASSERT_EQ(dialogs.boxes.size(), 1u) << c.button << " " << c.username.toStdString();
        EXPECT_EQ(dialogs.boxes.front().kind, c.box[0]);
        EXPECT_EQ(dialogs.boxes.front().title, QString::fromStdString(c.box[1]));
        EXPECT_EQ(dialogs.boxes.front().text, c.text);
    }
    // Neither missing nor unknown names are logged, whether or not a box was shown.
    EXPECT_TRUE(action_rows().empty());
}

TEST_F(TargetOperationsPanelTest, DisableAndEnableChangeTheFlagAndLogEachRow) {
    const std::string sam = unique_name("tp-");
    const std::string dn = make_user(sam, ACCT_TESTS_OU, 512);
    type("txt_user", QString::fromStdString(sam));
    click("btn_disable_account");
    // Masks out the disabled bit alone: 512 becomes 514, and 514 & 2 is 2. After enabling, the bit
    // reads 0.
    EXPECT_EQ(read_int(dn, "userAccountControl") & 2, 2);
    click("btn_enable_account");
    EXPECT_EQ(read_int(dn, "userAccountControl") & 2, 0);
    // Boxes are not cleared between the clicks, so index 0 belongs to disabling and index 1 to
    // enabling.
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[0].title, "Success");
    EXPECT_EQ(dialogs.boxes[1].title, "Success");
    EXPECT_EQ(action_rows(),
              (std::vector<ActionRow>{{"Disable Account", sam, "SUCCESS"}, {"Enable Account", sam, "SUCCESS"}}));
}

TEST_F(TargetOperationsPanelTest, AFailedConnectionGivesItsBoxAndNoRow) {
    // The panel already exists when the password is changed, so the test also needs the connection
    // to use the settings as they are at the click.
    settings.password = "wrong password";
    type("txt_user", "jdoe");
    click("btn_unlock_account");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes.front().title, "Connection Failed");
    // The operation never began, so there is nothing to log: the box is the only trace.
    EXPECT_TRUE(action_rows().empty());
}
