// The connection choices of the connection panel: Kerberos, the unencrypted
// opt-out for lab domains, and the timeouts, kept in connection_settings.json.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "support/gui_fixture.h"
#include "support/loopback_relay.h"
#include "support/scoped_env.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

class ConnectionOptionsTest : public GuiTest {
protected:
    // Each test may name other Kerberos settings; the tests' own come back after it.
    ScopedEnv krb5_config{"KRB5_CONFIG"}, krb5_ccache{"KRB5CCNAME"};
    std::filesystem::path settings_file() const { return data_dir.path() / "connection_settings.json"; }
    std::string settings_text() const {
        std::ifstream in(settings_file(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void write_settings(const std::string& text) { std::ofstream(settings_file(), std::ios::binary) << text; }

    // Looks up jdoe and answers the box or the dialog it ends with.
    void look_up_jdoe() {
        find<QLineEdit>("txt_lookup_user")->setText("jdoe");
        click("btn_lookup_user");
    }
    bool lookup_dialog_open() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "user_lookup_dialog" && w->isVisible()) return true;
        return false;
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "user_lookup_dialog") w->close();
        GuiTest::TearDown();
    }
};

}  // namespace

TEST_F(ConnectionOptionsTest, EncryptedPasswordSignInByDefault) {
    start_app();
    EXPECT_FALSE(find<QCheckBox>("var_use_kerberos")->isChecked());
    EXPECT_FALSE(find<QCheckBox>("var_allow_unencrypted")->isChecked());
    EXPECT_FALSE(find<QLabel>("lbl_unencrypted")->isVisibleTo(window.get()));
    fill_connection();
    look_up_jdoe();
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(lookup_dialog_open());
}

TEST_F(ConnectionOptionsTest, UnencryptedOptOutIsKeptShownAndRefusedByADomainThatRequiresSigning) {
    start_app();
    find<QCheckBox>("var_allow_unencrypted")->click();
    EXPECT_TRUE(find<QLabel>("lbl_unencrypted")->isVisibleTo(window.get()));
    EXPECT_NE(settings_text().find("\"allow_unencrypted\": true"), std::string::npos) << settings_text();

    // Remembered at the next start.
    app.reset();
    window.reset();
    start_app();
    EXPECT_TRUE(find<QCheckBox>("var_allow_unencrypted")->isChecked());
    EXPECT_TRUE(find<QLabel>("lbl_unencrypted")->isVisibleTo(window.get()));
    EXPECT_EQ(find<QLabel>("lbl_unencrypted")->text(),
              "Not encrypted: the admin password and every change go over the network in the clear.");

    fill_connection();
    look_up_jdoe();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().title, "Connection Failed");
    EXPECT_TRUE(dialogs.last().text.contains("Strong(er) authentication required"))
        << dialogs.last().text.toStdString();
}

TEST_F(ConnectionOptionsTest, KerberosTicketNeedsNoAdminOrPassword) {
    start_app();
    fill_connection();
    find<QLineEdit>("txt_admin")->clear();
    find<QLineEdit>("txt_password")->clear();
    find<QCheckBox>("var_use_kerberos")->click();
    EXPECT_FALSE(find<QLineEdit>("txt_admin")->isEnabled());
    EXPECT_FALSE(find<QLineEdit>("txt_password")->isEnabled());
    EXPECT_NE(settings_text().find("\"use_kerberos\": true"), std::string::npos) << settings_text();

    // No ticket: the box says so.
    setenv("KRB5_CONFIG", DcEnv::get().krb5_config().c_str(), 1);
    setenv("KRB5CCNAME", "FILE:/nonexistent/tavimor-no-ticket", 1);
    look_up_jdoe();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().title, "Connection Failed");
    EXPECT_TRUE(dialogs.last().text.contains("There is no Kerberos ticket.")) << dialogs.last().text.toStdString();

    // With the admin's ticket the lookup runs.
    dialogs.boxes.clear();
    setenv("KRB5CCNAME", DcEnv::get().krb5_ccache().c_str(), 1);
    look_up_jdoe();
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(lookup_dialog_open());
}

TEST_F(ConnectionOptionsTest, ASilentServerGivesTheTimeoutBox) {
    write_settings("{\"connect_timeout_seconds\": 2}");
    start_app();
    fill_connection();
    LoopbackRelay silent(DcEnv::get().host, 389,
                         [](std::string_view, std::string_view) { return RelayAction::Swallow; });
    find<QLineEdit>("txt_server")->setText(QString::fromStdString(silent.address()));

    // While the lookup waits, the window's event loop keeps running (timers
    // fire, so it repaints), and a click on another operation's button starts nothing.
    int ticks = 0;
    QString busy_text;
    QTimer during_wait;
    QObject::connect(&during_wait, &QTimer::timeout, [&] {
        if (++ticks == 2) QTest::mouseClick(find<QPushButton>("btn_lookup_computer"), Qt::LeftButton);
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* busy = qobject_cast<QProgressDialog*>(top); busy && busy->isVisible())
                busy_text = busy->labelText();
    });
    find<QLineEdit>("txt_lookup_computer")->setText("WS001");
    during_wait.start(50);
    look_up_jdoe();
    during_wait.stop();
    EXPECT_GE(ticks, 2);
    EXPECT_EQ(busy_text, "Waiting for the domain controller\u2026");  // the busy indicator came up meanwhile
    QApplication::processEvents();                                    // a click kept for later would run now
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().title, "Connection Failed");
    EXPECT_EQ(dialogs.last().text, "No answer from the domain controller " + QString::fromStdString(silent.address()) +
                                       " within 2 seconds while connecting.");
}

TEST_F(ConnectionOptionsTest, ThePanelShowsHowTheLastConnectionWasProtected) {
    start_app();
    fill_connection();
    auto* shown = find<QLabel>("lbl_protection");
    EXPECT_FALSE(shown->isVisibleTo(window.get()));
    // The realm's KDC cannot be reached: StartTLS with the test CA.
    setenv("KRB5_CONFIG", TAVIMOR_FIXTURES "/krb5-kdc-unreachable.conf", 1);
    look_up_jdoe();
    ASSERT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(shown->isVisibleTo(window.get()));
    EXPECT_EQ(shown->text(), "Last connection: encrypted with TLS");
    // The KDC found: a ticket from the typed password, signed and sealed.
    setenv("KRB5_CONFIG", DcEnv::get().krb5_config().c_str(), 1);
    setenv("KRB5CCNAME", "FILE:/nonexistent/tavimor-no-ticket", 1);  // never used for a typed password
    look_up_jdoe();
    ASSERT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(shown->text(), "Last connection: signed and sealed with Kerberos");
}

TEST_F(ConnectionOptionsTest, KerberosTicketTextsAskOnlyForWhatIsUsed) {
    start_app();
    find<QCheckBox>("var_use_kerberos")->click();
    // Empty fields: only the DC and the Base DN are asked for.
    find<QLineEdit>("txt_basedn")->clear();
    look_up_jdoe();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().title, "Error");
    EXPECT_EQ(dialogs.last().text, "Please fill in the DC IP / Hostname and the Base DN.");

    // A missing ticket for LAPS is a sign-in failure, and does not send the
    // operator to port 636.
    dialogs.boxes.clear();
    fill_connection();
    setenv("KRB5_CONFIG", DcEnv::get().krb5_config().c_str(), 1);
    setenv("KRB5CCNAME", "FILE:/nonexistent/tavimor-no-ticket", 1);
    find<QLineEdit>("txt_computer")->setText("LAPS-WIN");
    click("btn_retrieve_laps");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().title, "Connection Failed");
    EXPECT_TRUE(dialogs.last().text.startsWith("Kerberos sign-in failed: ")) << dialogs.last().text.toStdString();
    EXPECT_FALSE(dialogs.last().text.contains("636")) << dialogs.last().text.toStdString();
}

// Runs in its own process (gui_quit_while_waiting): the program quitting
// (closing the main window) ends every event loop, the waiting one included,
// and the wait for a server that never answers ends at once instead of at the
// connect timeout.
TEST_F(ConnectionOptionsTest, QuitWhileWaitingEndsTheWaitAtOnce) {
    write_settings("{\"connect_timeout_seconds\": 120}");
    start_app();
    fill_connection();
    LoopbackRelay silent(DcEnv::get().host, 389,
                         [](std::string_view, std::string_view) { return RelayAction::Swallow; });
    find<QLineEdit>("txt_server")->setText(QString::fromStdString(silent.address()));
    // The lookup runs from the program's event loop, as a click would; closing
    // the last window quits that loop while the lookup waits.
    std::chrono::steady_clock::duration waited{};
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(300, [] { QCoreApplication::quit(); });
        const auto started = std::chrono::steady_clock::now();
        look_up_jdoe();
        waited = std::chrono::steady_clock::now() - started;
    });
    QApplication::exec();
    EXPECT_GT(waited.count(), 0);
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_FALSE(lookup_dialog_open());
}
