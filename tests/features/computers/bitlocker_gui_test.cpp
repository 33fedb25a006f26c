#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <cstdlib>

#include "app/idle_expiry.h"
#include "features/computers/computer_support.h"
#include "support/secret_copy.h"
#include "widgets/secret_field.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

const QString NONE_TITLE = "No BitLocker Key Found";
const QString NONE_TEXT =
    "No BitLocker recovery information found. It may not exist, or your account may not be allowed to read it.";
const QString BAD_KEY_ID_TEXT =
    "Enter at least the first 8 characters of the key ID: 8 to 32 hexadecimal characters (0-9, A-F). Dashes and "
    "braces may be included.";

const QString OLDER_ID = "0A1B2C3D-1111-4222-8333-444455556666";
const QString NEWER_ID = "7E8F9A0B-2222-4333-9444-555566667777";
const QString BRANCH_ID = "7E8F9A0B-3333-4444-A555-666677778888";
const QString OLDER_PASSWORD = "111111-122221-133331-144441-155551-166661-177771-188881";
const QString NEWER_PASSWORD = "211112-222222-233332-244442-255552-266662-277772-288882";
const QString BRANCH_PASSWORD = "311113-322223-333333-344443-355553-366663-377773-388883";

// One listed row as the window shows it.
struct ShownRow {
    QString computer, date, key_id;
    bool operator==(const ShownRow&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ShownRow& row) {
    return out << row.computer.toStdString() << " | " << row.date.toStdString() << " | " << row.key_id.toStdString();
}

class BitLockerTest : public ComputerGuiTest {
protected:
    QDialog* dialog() const { return window->findChild<QDialog*>("bitlocker_dialog"); }
    template <class T = QWidget>
    T* in_dialog(const QString& name) const {
        QDialog* d = dialog();
        if (!d) throw std::logic_error("no BitLocker window");
        auto* found = d->findChild<T*>(name);
        if (!found) throw std::logic_error("no " + name.toStdString() + " in the BitLocker window");
        return found;
    }
    QString row_text(const char* column, int row) const {
        return in_dialog<QLineEdit>(QString("txt_key_%1_%2").arg(column).arg(row))->text();
    }
    SecretField* password(int row) const { return in_dialog<SecretField>(QString("txt_key_password_%1").arg(row)); }
    // The rows listed now (the ones deleted with an earlier listing left out).
    std::vector<ShownRow> rows() const {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::vector<ShownRow> shown;
        for (int i = 0; dialog()->findChild<QLineEdit*>(QString("txt_key_id_%1").arg(i)); ++i)
            shown.push_back({row_text("computer", i), row_text("date", i), row_text("id", i)});
        return shown;
    }
    void open_for(const QString& computer) {
        find<QLineEdit>("txt_computer")->setText(computer);
        click("btn_bitlocker_recovery");
    }
    void search(const QString& key_id) {
        in_dialog<QLineEdit>("txt_bitlocker_key_id")->setText(key_id);
        in_dialog<QPushButton>("btn_bitlocker_find")->click();
    }
    void close_dialog() {
        QPointer<QDialog> gone(dialog());
        if (gone) in_dialog<QPushButton>("btn_bitlocker_done")->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(gone.isNull());
    }
    // Signs in as a new account of this test's own (a helpdesk account that
    // reads computers, as every domain user may, and holds no other right):
    // the seeded users keep "never logged on".
    void sign_in_as_plain_user() {
        static int counter = 0;
        const std::string sam = "bl" + std::to_string(getpid() % 100000) + "u" + std::to_string(++counter);
        const std::string dn = "CN=" + sam + ",CN=Users,DC=example,DC=com";
        const std::string password = DcEnv::get().user_password;
        ASSERT_TRUE(admin().add(dn, {{"objectClass", {std::string("user")}},
                                     {"sAMAccountName", {sam}},
                                     {"userPrincipalName", {sam + "@example.com"}},
                                     {"userAccountControl", {std::int64_t{546}}}}))
            << admin().result_text();
        ASSERT_TRUE(admin().modify(dn, {{ModOp::Replace, "unicodePwd", {unicode_pwd(password)}}}))
            << admin().result_text();
        ASSERT_TRUE(admin().modify(dn, {{ModOp::Replace, "userAccountControl", {std::int64_t{512}}}}))
            << admin().result_text();
        find<QLineEdit>("txt_admin")->setText(QString::fromStdString(sam + "@example.com"));
        find<QLineEdit>("txt_password")->setText(QString::fromStdString(password));
    }
};

}  // namespace

// A computer with two recovery objects: both listed, newest first, each
// password masked until its "Show"; the dates are the names' times in UTC.
TEST_F(BitLockerTest, ListsEveryKeyOfTheComputerNewestFirst) {
    open_for(" bl-laptop$ ");
    QDialog* d = dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->windowTitle(), "BitLocker Recovery");
    EXPECT_EQ(d->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(in_dialog<QLineEdit>("txt_bitlocker_computer")->text(), "bl-laptop$");
    EXPECT_EQ(rows(), (std::vector<ShownRow>{{"bl-laptop$", "2024-01-31 20:34 UTC", NEWER_ID},
                                             {"bl-laptop$", "2023-06-01 07:00 UTC", OLDER_ID}}));
    for (int i : {0, 1}) {
        EXPECT_EQ(password(i)->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(password(i)->isReadOnly());
        EXPECT_EQ(in_dialog<QPushButton>(QString("btn_key_show_%1").arg(i))->text(), "Show");
        EXPECT_EQ(in_dialog<QPushButton>(QString("btn_key_copy_%1").arg(i))->text(), "Copy");
    }
    // Nothing is logged until a key is shown or copied.
    expect_rows({});

    // The window's own "List Keys" lists again, and tells an unknown name as the panel does.
    in_dialog<QLineEdit>("txt_bitlocker_computer")->setText("BL-LAPTOP");
    in_dialog<QPushButton>("btn_bitlocker_list")->click();
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_EQ(row_text("computer", 0), "BL-LAPTOP");
    in_dialog<QLineEdit>("txt_bitlocker_computer")->setText("NO-SUCH-PC");
    in_dialog<QPushButton>("btn_bitlocker_list")->click();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().kind, "error");
    EXPECT_EQ(dialogs.last().text, "Computer not found in Active Directory.");
    close_dialog();
    expect_rows({});
}

// "Show" and "Copy" each write the audit row naming the computer and the key;
// the copy is marked secret and taken off the clipboard after its time. A
// masked password cannot be copied from its field at all.
TEST_F(BitLockerTest, ShowAndCopyWriteTheirRowsAndCopyAsASecret) {
    open_for("BL-LAPTOP");
    ASSERT_NE(dialog(), nullptr);
    auto* show = in_dialog<QPushButton>("btn_key_show_0");

    // Masked: Ctrl+C and the context menu copy nothing, and log nothing.
    QGuiApplication::clipboard()->setText("before");
    password(1)->setFocus();
    password(1)->selectAll();
    QTest::keyClick(password(1), Qt::Key_C, Qt::ControlModifier);
    trigger_in_context_menu(password(1), "edit-copy", false);  // the menu's Copy is disabled
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    expect_rows({});

    show->click();
    EXPECT_EQ(password(0)->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(password(0)->text(), NEWER_PASSWORD);
    EXPECT_EQ(show->text(), "Hide");
    EXPECT_EQ(password(1)->echoMode(), QLineEdit::Password);
    show->click();  // hidden again: no row
    EXPECT_EQ(password(0)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(show->text(), "Show");

    in_dialog<QPushButton>("btn_key_copy_1")->click();
    EXPECT_EQ(in_dialog<QPushButton>("btn_key_copy_1")->text(), "Copied!");
    expect_secret_copy_then_cleared(OLDER_PASSWORD);

    // Shown, the field copies as a secret too, and that copy is audited as well.
    show->click();
    password(0)->setFocus();
    password(0)->selectAll();
    QTest::keyClick(password(0), Qt::Key_C, Qt::ControlModifier);
    expect_secret_copy_then_cleared(NEWER_PASSWORD);

    expect_rows({{"Retrieve BitLocker Key", "BL-LAPTOP", "FOUND (key ID 7E8F9A0B)"},
                 {"Retrieve BitLocker Key", "BL-LAPTOP", "FOUND (key ID 0A1B2C3D)"},
                 {"Retrieve BitLocker Key", "BL-LAPTOP", "FOUND (key ID 7E8F9A0B)"},
                 {"Retrieve BitLocker Key", "BL-LAPTOP", "FOUND (key ID 7E8F9A0B)"}});
    close_dialog();
}

// By key ID: eight characters or the whole ID, in any case, with or without
// braces and dashes; several matches all listed with their computers. Anything
// but 8 to 32 hexadecimal digits gets the box and no search.
TEST_F(BitLockerTest, FindsKeysByKeyId) {
    open_for("");
    ASSERT_NE(dialog(), nullptr);
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(rows().empty());
    const ShownRow branch{"BL-BRANCH", "2024-02-01 08:00 UTC", BRANCH_ID};
    const ShownRow newer{"BL-LAPTOP", "2024-01-31 20:34 UTC", NEWER_ID};
    const ShownRow older{"BL-LAPTOP", "2023-06-01 07:00 UTC", OLDER_ID};
    struct Case {
        QString typed;
        std::vector<ShownRow> found;
    } cases[] = {
        {"7e8f9a0b", {branch, newer}},
        {" 0A1B2C3D ", {older}},
        {"{0A1B2C3D-1111-4222-8333-444455556666}", {older}},
        {"0a1b2c3d111142228333444455556666", {older}},
        {"7E8F9A0B-2222", {newer}},
        {"7E8F9A0B3", {branch}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        search(c.typed);
        EXPECT_TRUE(dialogs.boxes.empty());
        EXPECT_EQ(rows(), c.found);
    }

    const char* refused[] = {"",
                             "0A1B2C3",
                             "XYZ12345",
                             "0A1B2C3D*",
                             "*",
                             "0A1B2C3D)(cn=*",
                             "0A1B 2C3D",
                             "0a1b2c3d1111422283334444555566667",
                             "0A1B2C3D\\2a"};
    for (const char* typed : refused) {
        SCOPED_TRACE(typed);
        dialogs.boxes.clear();
        search(typed);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.last().kind, "warning");
        EXPECT_EQ(dialogs.last().title, "Warning");
        EXPECT_EQ(dialogs.last().text, BAD_KEY_ID_TEXT);
    }

    dialogs.boxes.clear();
    search("DEADBEEF");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().kind, "info");
    EXPECT_EQ(dialogs.last().title, NONE_TITLE);
    EXPECT_EQ(dialogs.last().text, NONE_TEXT);
    EXPECT_TRUE(rows().empty());
    expect_rows({{"Retrieve BitLocker Key", "key ID DEADBEEF", "NOT FOUND / NO PERMISSION"}});

    // The window's "List Keys" without a name: the panel's warning.
    dialogs.boxes.clear();
    in_dialog<QPushButton>("btn_bitlocker_list")->click();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().title, "Warning");
    EXPECT_EQ(dialogs.last().text, "Enter a Target Computer Name.");
    close_dialog();
}

// Nothing to read and not allowed to read look the same to the directory: a
// computer without keys, and an account from which the directory hides them
// (a plain domain user: Samba's schema gives the recovery objects to Domain
// Admins and SYSTEM only, as Windows does), get the same box and row.
TEST_F(BitLockerTest, NothingReadableGivesTheNotFoundWording) {
    open_for("BL-EMPTY");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().kind, "info");
    EXPECT_EQ(dialogs.last().title, NONE_TITLE);
    EXPECT_EQ(dialogs.last().text, NONE_TEXT);
    close_dialog();

    sign_in_as_plain_user();
    ASSERT_FALSE(HasFatalFailure());
    dialogs.boxes.clear();
    open_for("BL-LAPTOP");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().title, NONE_TITLE);
    EXPECT_EQ(dialogs.last().text, NONE_TEXT);
    EXPECT_TRUE(rows().empty());
    dialogs.boxes.clear();
    search("7E8F9A0B");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().text, NONE_TEXT);
    EXPECT_TRUE(rows().empty());
    close_dialog();
    expect_rows({{"Retrieve BitLocker Key", "BL-EMPTY", "NOT FOUND / NO PERMISSION"},
                 {"Retrieve BitLocker Key", "BL-LAPTOP", "NOT FOUND / NO PERMISSION"},
                 {"Retrieve BitLocker Key", "key ID 7E8F9A0B", "NOT FOUND / NO PERMISSION"}});
}

// With the computer OU restriction on, only keys of computers inside the
// allowed OUs are read: by name the refusal box; by key ID the others are left
// out, and when none is left, the refusal names the computer found.
TEST_F(BitLockerTest, ComputerOuRestrictionDecidesByTheKeysComputer) {
    const std::vector<OuRef> allowed = {OuRef(FLEET, "Fleet")};
    restart_with_ou_restrictions({false, {}, true, allowed});
    dialogs.boxes.clear();
    const QString branch_dn = "CN=BL-BRANCH,OU=Branch,DC=example,DC=com";
    const QString refusal =
        "This tool is only allowed to read BitLocker recovery keys of computers within one of these OUs (see Settings "
        "tab):\n\n" +
        allowed_ou_list_text(allowed) + "\n\n'" + branch_dn + "' is outside those OUs.";

    open_for("BL-BRANCH");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().kind, "error");
    EXPECT_EQ(dialogs.last().title, "Not Allowed");
    EXPECT_EQ(dialogs.last().text, refusal);
    EXPECT_TRUE(rows().empty());

    dialogs.boxes.clear();
    search("7E8F9A0B");
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(rows(), (std::vector<ShownRow>{{"BL-LAPTOP", "2024-01-31 20:34 UTC", NEWER_ID}}));

    search("7E8F9A0B-3333");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().title, "Not Allowed");
    EXPECT_EQ(dialogs.last().text, refusal);
    EXPECT_TRUE(rows().empty());
    close_dialog();
    expect_rows({});
}

// Runs in its own process (gui_untrusted_tls), where libldap trusts only a CA
// that did not sign the server's certificate: as for LAPS, nothing is asked
// for over a connection that is not protected.
TEST_F(BitLockerTest, UntrustedTlsCertificateStopsTheRead) {
    open_for("BL-LAPTOP");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().kind, "error");
    EXPECT_EQ(dialogs.last().title, "Secure Connection Failed");
    ASSERT_NE(dialog(), nullptr);
    EXPECT_TRUE(rows().empty());
    search("7E8F9A0B");
    EXPECT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.last().title, "Secure Connection Failed");
    EXPECT_TRUE(rows().empty());
    close_dialog();
    expect_rows({});
}

// The idle expiry closes the window with the passwords in it.
TEST_F(BitLockerTest, IdleExpiryClosesTheWindow) {
    open_for("BL-LAPTOP");
    QPointer<QDialog> d = dialog();
    ASSERT_FALSE(d.isNull());
    in_dialog<QPushButton>("btn_key_show_0")->click();
    clock.advance(7261);
    find<IdleExpiry>("idle_expiry")->check();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(d.isNull());
    EXPECT_EQ(dialog(), nullptr);
}

// By keyboard alone: Return in the key ID field finds, Tab goes through the
// rows in reading order before "Done", and Space on "Show" shows.
TEST_F(BitLockerTest, WorksByKeyboard) {
    open_for("");
    QDialog* d = dialog();
    ASSERT_NE(d, nullptr);
    QApplication::setActiveWindow(d);
    auto* key_id = in_dialog<QLineEdit>("txt_bitlocker_key_id");
    key_id->setFocus();
    QTest::keyClicks(key_id, "0a1b2c3d");
    QTest::keyClick(key_id, Qt::Key_Return);
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_TRUE(dialogs.boxes.empty());

    in_dialog<QPushButton>("btn_bitlocker_find")->setFocus();
    QStringList order;
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(order, QStringList({"txt_key_computer_0", "txt_key_date_0", "txt_key_id_0", "txt_key_password_0",
                                  "btn_key_show_0", "btn_key_copy_0", "btn_bitlocker_done"}));

    auto* show = in_dialog<QPushButton>("btn_key_show_0");
    show->setFocus();
    QTest::keyClick(show, Qt::Key_Space);
    EXPECT_EQ(password(0)->echoMode(), QLineEdit::Normal);
    expect_rows({{"Retrieve BitLocker Key", "BL-LAPTOP", "FOUND (key ID 0A1B2C3D)"}});
    close_dialog();
}

// What a screen reader is told: each row's fields by column and place, the
// masked password as hidden (and its value withheld) until it is shown. The
// window's screenshot is saved for a look.
TEST_F(BitLockerTest, RowsAreNamedForScreenReadersAndTheWindowIsShown) {
    open_for("BL-LAPTOP");
    QDialog* d = dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(in_dialog<QLineEdit>("txt_bitlocker_key_id")->accessibleName(), "Key ID (first 8 characters or more):");
    EXPECT_EQ(in_dialog<QLineEdit>("txt_bitlocker_computer")->accessibleName(), "Target Computer Name:");
    // Each field named by its column's header, its place in the description.
    struct Field {
        const char* name;
        const char* column;
        const char* place;
    } fields[] = {
        {"txt_key_computer_0", "Computer", "Key 1 of 2"},
        {"txt_key_date_1", "Date", "Key 2 of 2"},
        {"txt_key_id_0", "Key ID", "Key 1 of 2"},
    };
    for (const auto& f : fields) {
        EXPECT_EQ(in_dialog<QLineEdit>(f.name)->accessibleName(), f.column) << f.name;
        EXPECT_EQ(in_dialog<QLineEdit>(f.name)->accessibleDescription(), f.place) << f.name;
    }
    EXPECT_EQ(password(0)->accessibleName(), "Recovery Password");
    EXPECT_EQ(password(0)->accessibleDescription(), "Key 1 of 2. Hidden: press Show to read it.");
    EXPECT_EQ(in_dialog<QPushButton>("btn_key_show_0")->accessibleName(), "Show recovery password (key 1 of 2)");
    EXPECT_EQ(in_dialog<QPushButton>("btn_key_copy_1")->accessibleName(), "Copy recovery password (key 2 of 2)");

    QAccessibleInterface* masked = QAccessible::queryAccessibleInterface(password(0));
    ASSERT_NE(masked, nullptr);
    EXPECT_TRUE(masked->state().passwordEdit);
    EXPECT_FALSE(masked->text(QAccessible::Value).contains("211112"));
    EXPECT_EQ(masked->text(QAccessible::Description), "Key 1 of 2. Hidden: press Show to read it.");

    // Saved where TAVIMOR_SHOTS_DIR says, as the other windows' screenshots.
    QApplication::processEvents();  // laid out as on screen
    const QPixmap shot = d->grab();
    EXPECT_FALSE(shot.isNull());
    if (const char* dir = std::getenv("TAVIMOR_SHOTS_DIR"); dir && *dir)
        EXPECT_TRUE(shot.save(QString::fromLocal8Bit(dir) + "/bitlocker_recovery.png"));

    in_dialog<QPushButton>("btn_key_show_0")->click();
    QApplication::processEvents();
    if (const char* dir = std::getenv("TAVIMOR_SHOTS_DIR"); dir && *dir)
        EXPECT_TRUE(d->grab().save(QString::fromLocal8Bit(dir) + "/bitlocker_recovery_shown.png"));
    EXPECT_FALSE(masked->state().passwordEdit);
    EXPECT_EQ(masked->text(QAccessible::Value), NEWER_PASSWORD);
    EXPECT_EQ(masked->text(QAccessible::Description), "Key 1 of 2. Shown.");
    EXPECT_EQ(in_dialog<QPushButton>("btn_key_show_0")->accessibleName(), "Hide recovery password (key 1 of 2)");
    close_dialog();
}
