/*
 * Checks how a connector turns the text in the connection panel's fields into an LDAP connection,
 * and what the operator is told when that fails. The fixture writes a settings file naming the CA,
 * builds the real panel with it, and gives the connector a callback that reads the panel, so a
 * test edits a field and then calls open(). A failed open() must return null and leave a box in
 * `dialogs`, where the tests read its title and text. The last test keeps one connection open
 * while the Base DN field changes, to see which name lookups follow the field.
 */
#include <QLineEdit>
#include <fstream>
#include <memory>

#include "app/connection_panel.h"
#include "directory/dn.h"
#include "storage/connection_profile.h"
#include "support/panel_fixture.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

const QString FILL_ALL = "Please fill in all connection settings, including the admin password.";

// The connection panel alone, and a connector reading its fields as the
// program's does.
class ConnectTest : public PanelTest {
protected:
    ProfileStore profile{paths.data_dir / "secret.key", paths.data_dir / "config.enc"};
    std::unique_ptr<ConnectionPanel> panel;
    std::unique_ptr<Connector> fields_connector;

    void SetUp() override {
        PanelTest::SetUp();
        // The CA the operator names in the connection settings.
        const auto& dc = DcEnv::get();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the panel is given its path. The run for untrusted TLS differs only in
        // the CA named here.
        std::ofstream(paths.connection_settings_file, std::ios::binary)
            << "{\"ca_file\": \"" << (untrusted_tls() ? dc.untrusted_ca : dc.ca) << "\"}\n";
        panel =
            std::make_unique<ConnectionPanel>(&window, &window, dialogs, log, profile, paths.connection_settings_file);
        // The callback reads the panel when it is called, not here, so a field edited later counts
        // at the next open() or session(). It goes through `panel`, which therefore has to outlive
        // the connector.
        fields_connector = std::make_unique<Connector>([this] { return panel->settings(); }, dialogs, &window);
    }
    void TearDown() override {
        // The reverse of the order in SetUp(): the connector reads the panel, and the panel was
        // given the base fixture's window and dialogs.
        fields_connector.reset();
        panel.reset();
        PanelTest::TearDown();
    }

    // Fills the connection fields for the test domain controller.
    void fill_connection() {
        const auto& dc = DcEnv::get();
        find<QLineEdit>("txt_server")->setText(QString::fromStdString(dc.host));
        find<QLineEdit>("txt_basedn")->setText(QString::fromStdString(dc.basedn));
        find<QLineEdit>("txt_admin")->setText(QString::fromStdString(dc.admin));
        find<QLineEdit>("txt_password")->setText(QString::fromStdString(dc.password));
    }
};

// The text expected around the error `e`. Port 636 is fixed in it, so it fits only a server field
// that names no port.
QString secure_failure_text(const QString& e) {
    return "This action requires an encrypted LDAPS connection (port 636) to the domain controller.\n\n" + e +
           "\n\nConfirm the DC has a valid certificate for LDAPS and that port 636 is reachable. As a fallback, "
           "LDAP signing/sealing (Simple Bind + TLS via StartTLS) may also work if LDAPS itself isn't available "
           "\u2014 ask your AD admin which your environment supports.";
}

}  // namespace

TEST_F(ConnectTest, RequiredFieldTest) {
    // One field is blank in each case. The Base DN and the admin name hold only spaces, which must
    // count as missing just like an empty field.
    struct Case {
        const char* field;
        const char* value;
    } cases[] = {{"txt_server", ""}, {"txt_basedn", "   "}, {"txt_admin", " "}, {"txt_password", ""}};
    for (const auto& c : cases) {
        // Filled again in each round, so that only the field under test is blank and the box
        // cannot be due to the field of the round before.
        fill_connection();
        find<QLineEdit>(c.field)->setText(c.value);
        dialogs.boxes.clear();
        EXPECT_EQ(fields_connector->open(Security::Plain), nullptr) << c.field;
        ASSERT_EQ(dialogs.boxes.size(), 1u) << c.field;
        EXPECT_EQ(dialogs.last().kind, "error");
        EXPECT_EQ(dialogs.last().title, "Error");
        EXPECT_EQ(dialogs.last().text, FILL_ALL);
        // Both attempts give the same text, so without this a box left by the first would satisfy
        // the check on the second.
        dialogs.boxes.clear();
        EXPECT_EQ(fields_connector->open(Security::Ldaps), nullptr);
        EXPECT_EQ(dialogs.last().text, FILL_ALL);
    }
}

TEST_F(ConnectTest, PlainBindWithTrimmedFields) {
    fill_connection();
    // Stray blanks around the server and the admin name, a tab among them, must be dropped before
    // connecting.
    find<QLineEdit>("txt_server")->setText(" " + find<QLineEdit>("txt_server")->text() + " ");
    find<QLineEdit>("txt_admin")->setText("\t" + find<QLineEdit>("txt_admin")->text() + "  ");
    auto conn = fields_connector->open(Security::Plain);
    ASSERT_NE(conn, nullptr);
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(conn->default_naming_context(), "DC=example,DC=com");
}

TEST_F(ConnectTest, FailuresShowConnectionFailedWithTheErrorText) {
    struct Case {
        const char* server;
        const char* password;  // nullptr: the right one
        const char* expected_part;
    } cases[] = {
        {nullptr, "wrong-password", "Invalid credentials"},
        {nullptr, "   ", "Invalid credentials"},  // spaces only pass the field test and go to the server
        {"127.0.0.2:1", nullptr, "Can't contact LDAP server"},
        {"no-such-host.invalid", nullptr, "Can't contact LDAP server"},
    };
    for (const auto& c : cases) {
        fill_connection();
        // A null entry keeps the value that fill_connection() has just put in, so each case spoils
        // one field only. Names under .invalid are reserved and never resolve, which makes that
        // failure repeatable.
        if (c.server) find<QLineEdit>("txt_server")->setText(c.server);
        if (c.password) find<QLineEdit>("txt_password")->setText(c.password);
        dialogs.boxes.clear();
        EXPECT_EQ(fields_connector->open(Security::Plain), nullptr);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.last().kind, "error");
        EXPECT_EQ(dialogs.last().title, "Connection Failed");
        EXPECT_TRUE(dialogs.last().text.contains(c.expected_part)) << dialogs.last().text.toStdString();
    }
}

TEST_F(ConnectTest, SecureConnectionWithTrustedCertificate) {
    fill_connection();
    auto conn = fields_connector->open(Security::Ldaps);
    ASSERT_NE(conn, nullptr);
    EXPECT_TRUE(dialogs.boxes.empty());
}

// A refused password is a sign-in failure, also where a protected
// connection was asked for; a protection that failed names the port in use.
TEST_F(ConnectTest, SecureConnectionFailureTexts) {
    fill_connection();
    find<QLineEdit>("txt_password")->setText("wrong-password");
    EXPECT_EQ(fields_connector->open(Security::Ldaps), nullptr);
    EXPECT_EQ(dialogs.last().title, "Connection Failed");
    EXPECT_TRUE(dialogs.last().text.startsWith("Invalid credentials")) << dialogs.last().text.toStdString();

    // Puts the right password back, so that the port is now the only thing that can fail.
    fill_connection();
    find<QLineEdit>("txt_server")->setText(QString::fromStdString(DcEnv::get().host) + ":1");
    EXPECT_EQ(fields_connector->open(Security::Ldaps), nullptr);
    EXPECT_EQ(dialogs.last().title, "Secure Connection Failed");
    EXPECT_TRUE(dialogs.last().text.startsWith(
        "This action requires an encrypted LDAPS connection (port 1) to the domain controller.\n\n"))
        << dialogs.last().text.toStdString();
    // The standard text names 636 twice, in its first sentence and in the advice at its end. With
    // port 1 in the field, neither place may still say 636.
    EXPECT_FALSE(dialogs.last().text.contains("636")) << dialogs.last().text.toStdString();
}

// Runs in its own process, where libldap trusts only an unrelated CA: LDAPS
// and the StartTLS upgrade of the everyday connection are both refused.
TEST_F(ConnectTest, UntrustedTlsCertificateFailsForLdapsAndStartTls) {
    fill_connection();
    EXPECT_EQ(fields_connector->open(Security::Ldaps), nullptr);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().title, "Secure Connection Failed");
    const QString text = dialogs.last().text;
    const QString head = "This action requires an encrypted LDAPS connection (port 636) to the domain controller.\n\n";
    ASSERT_TRUE(text.startsWith(head));
    // The library's own error text varies, so it is cut out from between the fixed head and the
    // advice. The whole message is then rebuilt around it and compared, which checks all the fixed
    // wording.
    const QString e = text.mid(head.size(), text.indexOf("\n\nConfirm") - head.size());
    EXPECT_FALSE(e.isEmpty());
    EXPECT_EQ(text, secure_failure_text(e));
    dialogs.boxes.clear();
    // Plain still means an upgrade by StartTLS, and a refused certificate must end the attempt
    // instead of leaving it unencrypted. The title is that of an ordinary connection failure.
    EXPECT_EQ(fields_connector->open(Security::Plain), nullptr);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().title, "Connection Failed");
    EXPECT_TRUE(dialogs.last().text.startsWith("Could not encrypt the connection to "))
        << dialogs.last().text.toStdString();
    EXPECT_TRUE(dialogs.last().text.contains("certificate")) << dialogs.last().text.toStdString();
}

TEST_F(ConnectTest, ResolversUseTheBaseDnField) {
    fill_connection();
    auto conn = fields_connector->open(Security::Plain);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(fields_connector->session().user_dn(*conn, "jdoe").unique(), "CN=John Doe,OU=Staff,DC=example,DC=com");
    EXPECT_TRUE(fields_connector->session().group_dn(*conn, "Sales Team").unique().has_value());

    // Users and groups only below the Base DN; computers anywhere in the domain.
    find<QLineEdit>("txt_basedn")->setText(" OU=Sales,OU=Staff,DC=example,DC=com ");
    // The same connection as before, yet jdoe is no longer found: his entry lies directly in
    // OU=Staff, above the new base OU=Sales,OU=Staff. The spaces around the field's text are
    // ignored.
    EXPECT_TRUE(fields_connector->session().user_dn(*conn, "jdoe").not_found());
    // A computer may be typed with or without the trailing $ of its account name, and with spaces
    // around it. PC99 lies in OU=Other, outside the Base DN, and is still found.
    for (const char* name : {"PC99", "PC99$", "PC99$$", "  PC99  "})
        EXPECT_EQ(fields_connector->session().computer_dn(*conn, name).unique(), "CN=PC99,OU=Other,DC=example,DC=com")
            << name;

    // A Base DN that does not exist: the refused searches find nothing and
    // keep the server's result (no "not found"), without a box.
    find<QLineEdit>("txt_basedn")->setText("OU=Nowhere,DC=example,DC=com");
    // "Refused" has to stay apart from "not found": a search the server turned down says nothing
    // about whether the name exists.
    EXPECT_TRUE(fields_connector->session().user_dn(*conn, "jdoe").refused());
    EXPECT_TRUE(fields_connector->session().group_dn(*conn, "Sales Team").refused());
    EXPECT_TRUE(fields_connector->session().computer_dn(*conn, "PC01").unique().has_value());
    EXPECT_TRUE(dialogs.boxes.empty());
}
