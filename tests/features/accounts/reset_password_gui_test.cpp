// "Reset Password..." in the Target Operations panel and in the locked-out
// report: the dialog, its checks, its boxes and its action-log row, against
// the test domain controller.
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <random>
#include <sstream>

#include "directory/password_generator.h"
#include "features/accounts/accounts_fixture.h"
#include "support/loopback_relay.h"
#include "support/secret_copy.h"
#include "widgets/secret_field.h"
#include "widgets/styles.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// Opens the dialog and reaches its widgets by object name. The file helpers walk the program's
// data and home folders, so a test can show both that something was written and that no password
// is in it.
class ResetPasswordGuiTest : public AccountsTest {
protected:
    // A password the domain accepts, different on every call; never printed.
    static std::string strong_password() {
        // Seeded once and kept across calls. The fixed ends supply an upper-case letter, a
        // lower-case letter, a digit and a symbol whatever the number is: 42 gives "Rg7-42-Pw!",
        // ten characters, and a nine-digit number gives seventeen.
        static std::mt19937 random{std::random_device{}()};
        return "Rg7-" + std::to_string(random() % 1000000000u) + "-Pw!";
    }

    // The reset dialog shown now, or null.
    QDialog* reset_dialog() const {
        // A closed dialog can still be a child of the window until it is deleted, so the name
        // alone is not enough; only a visible one counts.
        for (auto* d : window->findChildren<QDialog*>("reset_password_dialog"))
            if (d->isVisible()) return d;
        return nullptr;
    }
    // Throws instead of returning null, so a missing dialog or widget ends the test with a message
    // rather than a crash. The type counts too: a widget of the right name but another class is
    // reported as missing. The dialog is looked up afresh on each call, so an earlier, closed one
    // is not used by mistake.
    template <class T>
    T* in_dialog(const char* name) const {
        QDialog* d = reset_dialog();
        if (!d) throw std::logic_error("no reset dialog is shown");
        auto* w = d->findChild<T*>(name);
        if (!w) throw std::logic_error(std::string("no ") + name + " in the reset dialog");
        return w;
    }
    void type_passwords(const QString& first, const QString& second) {
        in_dialog<QLineEdit>("txt_reset_new_password")->setText(first);
        in_dialog<QLineEdit>("txt_reset_confirm_password")->setText(second);
    }
    // The name is typed with a blank on either side, which the program has to trim. The click
    // returns while the dialog is still open, so callers can go on to work with it.
    void open_for(const std::string& sam) {
        find<QLineEdit>("txt_user")->setText(QString::fromStdString(" " + sam + " "));
        click("btn_reset_password");
    }

    // Locks the account for real: three bad binds while the lockout threshold is three, for that moment only.
    void lock_out(const std::string& dn, const std::string& upn) {
        // The full qualification is needed: this method hides the free function of the same name.
        tavimor::testing::lock_out(*dir, upn);
        ASSERT_GT(read_int(dn, "lockoutTime"), 0);
    }

    // Every file below the program's data and home folders that holds `secret`
    // (as bytes, or as UTF-16 as unicodePwd carries it).
    std::vector<std::string> files_holding(const std::string& secret) const {
        std::string wide;
        // Puts a zero byte after each character, which is little-endian UTF-16 for ASCII text:
        // "ab" becomes 61 00 62 00. It does not hold for other characters.
        for (char c : secret) wide += c, wide += '\0';
        std::vector<std::string> found;
        for (const auto& root : {data_dir.path(), home_dir.path()}) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
                if (!entry.is_regular_file()) continue;
                std::ifstream in(entry.path(), std::ios::binary);
                std::stringstream bytes;
                bytes << in.rdbuf();
                const std::string content = bytes.str();
                if (content.find(secret) != std::string::npos || content.find(wide) != std::string::npos)
                    found.push_back(entry.path().string());
            }
        }
        return found;
    }
    // How many files the program has written below its folders.
    size_t file_count() const {
        size_t n = 0;
        for (const auto& root : {data_dir.path(), home_dir.path()})
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) n += entry.is_regular_file();
        return n;
    }
};

}  // namespace

// Uses one open dialog throughout: first its starting state, then Generate and Copy, then Escape.
// No reset is carried out, which the empty action log at the end confirms.
TEST_F(ResetPasswordGuiTest, DialogWidgetsKeyboardAndGenerate) {
    auto* button = find<QPushButton>("btn_reset_password");
    EXPECT_EQ(button->text(), "Reset Password...");
    EXPECT_EQ(find<QPushButton>("btn_unlock_account")->minimumWidth(), button->minimumWidth());  // same style

    const std::string sam = unique("rw");
    // 66048 is 512 for a normal account plus 65536 for a password that never expires; the note
    // checked below should reflect that flag.
    const std::string dn = create_user(sam, TESTS_OU, 66048, true);  // the password never expires
    ASSERT_TRUE(dir->modify(dn, {{ModOp::Replace, "displayName", {std::string("Rae Widget")}}}));
    open_for(sam);
    EXPECT_TRUE(boxes.boxes.empty());
    QDialog* d = reset_dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isModal());
    EXPECT_EQ(d->windowTitle(), QString::fromUtf8("Reset Password \u2014 ") + QString::fromStdString(sam));
    EXPECT_EQ(in_dialog<QLabel>("lbl_reset_display_name")->text(), "Rae Widget");
    EXPECT_EQ(in_dialog<QLabel>("lbl_reset_dn")->text(), QString::fromStdString(dn));
    EXPECT_TRUE(in_dialog<QLabel>("lbl_reset_never_expires")->text().contains("never expires"));

    auto* entry_new = in_dialog<QLineEdit>("txt_reset_new_password");
    auto* entry_confirm = in_dialog<QLineEdit>("txt_reset_confirm_password");
    auto* generated = in_dialog<QLineEdit>("txt_reset_generated_password");
    for (auto [entry, label] : {std::pair{entry_new, "New Password:"},
                                {entry_confirm, "Confirm Password:"},
                                {generated, "Generated password:"}}) {
        EXPECT_EQ(entry->accessibleName(), label);
        bool has_buddy_label = false;
        for (auto* l : d->findChildren<QLabel*>()) has_buddy_label |= l->buddy() == entry && l->text() == label;
        EXPECT_TRUE(has_buddy_label) << label;
    }
    for (auto* entry : {entry_new, entry_confirm}) {
        EXPECT_EQ(entry->echoMode(), QLineEdit::Password);
        entry->setText("pw");
        EXPECT_EQ(entry->displayText(), "**");  // masked with "*"
        entry->clear();
    }
    auto* must_change = in_dialog<QCheckBox>("var_reset_must_change");
    auto* unlock = in_dialog<QCheckBox>("var_reset_unlock");
    EXPECT_EQ(must_change->text(), "User must change password at next logon");
    EXPECT_EQ(unlock->text(), "Unlock the account");
    EXPECT_TRUE(must_change->isChecked());
    EXPECT_TRUE(unlock->isChecked());
    auto* reset = in_dialog<QPushButton>("btn_reset_ok");
    auto* cancel = in_dialog<QPushButton>("btn_reset_cancel");
    auto* generate = in_dialog<QPushButton>("btn_reset_generate");
    EXPECT_EQ(reset->text(), "Reset");
    EXPECT_EQ(cancel->text(), "Cancel");
    EXPECT_EQ(generate->text(), "Generate");
    EXPECT_TRUE(reset->isDefault());
    // In a dialog, a push button with autoDefault on takes over as the default button when it gets
    // the focus, and Enter would then press it. With it off on these three, Enter keeps meaning
    // Reset.
    for (auto* other : {cancel, generate, in_dialog<QPushButton>("btn_reset_copy")}) EXPECT_FALSE(other->autoDefault());

    // Tab order, with the generated password not shown yet.
    EXPECT_FALSE(generated->isVisible());
    const std::vector<QWidget*> order = {entry_new, entry_confirm, generate, must_change, unlock, reset, cancel};
    // Walks the focus chain as Tab would, passing over widgets that are hidden or do not take the
    // focus by Tab. The walk ends at the expected widget or at the first other one that Tab would
    // stop at, and in that case the comparison fails. The Copy button is not listed, so it must
    // not turn up between two of the others.
    for (size_t i = 0; i + 1 < order.size(); ++i) {
        QWidget* next = order[i]->nextInFocusChain();
        while (next != order[i + 1] &&
               (!next->isVisible() || next->focusPolicy() == Qt::NoFocus || !(next->focusPolicy() & Qt::TabFocus)))
            next = next->nextInFocusChain();
        EXPECT_EQ(next, order[i + 1]) << i;
    }

    // Generate fills both fields and shows the password once, in the LAPS dialog's font.
    generate->click();
    const QString password = generated->text();
    EXPECT_TRUE(generated->isVisible());
    EXPECT_TRUE(generated->isReadOnly());
    EXPECT_EQ(generated->font(), style::mono_font(12));
    EXPECT_EQ(password.size(), 16);
    EXPECT_EQ(entry_new->text(), password);
    EXPECT_EQ(entry_confirm->text(), password);
    in_dialog<QPushButton>("btn_reset_copy")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), password);
    auto* clearing = qApp->findChild<QTimer*>("secret_clipboard_timer");  // marked secret, taken off after 30 s
    ASSERT_NE(clearing, nullptr);
    EXPECT_TRUE(clearing->isActive());
    EXPECT_EQ(clearing->interval(), 30000);
    QGuiApplication::clipboard()->clear();

    // Escape cancels: nothing written, no row, the fields emptied.
    QTest::keyClick(d, Qt::Key_Escape);
    EXPECT_EQ(reset_dialog(), nullptr);
    EXPECT_TRUE(entry_new->text().isEmpty() && entry_confirm->text().isEmpty() && generated->text().isEmpty());
    EXPECT_TRUE(action_rows().empty());
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ResetPasswordGuiTest, MissingNameMismatchAndEmptyWriteNothing) {
    click("btn_reset_password");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.last().kind, "warning");
    EXPECT_EQ(boxes.last().title, "Warning");
    EXPECT_EQ(boxes.last().text, "Enter a Target Username.");
    EXPECT_EQ(reset_dialog(), nullptr);

    open_for(unique("nobody"));
    EXPECT_EQ(boxes.last().kind, "error");
    EXPECT_EQ(boxes.last().text, "User not found.");
    EXPECT_EQ(reset_dialog(), nullptr);

    const std::string sam = unique("rm");
    const std::string dn = create_user(sam, TESTS_OU, 512, true);
    const std::int64_t last_set = read_int(dn, "pwdLastSet");
    open_for(sam);
    ASSERT_NE(reset_dialog(), nullptr);
    const QString a = QString::fromStdString(strong_password());
    // The order of the checks shows in the last case: the two fields differ, yet the box asks for
    // a new password, so an empty first field is dealt with before the comparison. With only the
    // second field empty, the mismatch is reported.
    struct Case {
        QString first, second, text;
    } cases[] = {
        {a, a + "x", "The passwords do not match."},
        {a, "", "The passwords do not match."},
        {"", "", "Please enter a new password."},
        {"", a, "Please enter a new password."},
    };
    for (const auto& c : cases) {
        boxes.boxes.clear();
        type_passwords(c.first, c.second);
        QTest::keyClick(in_dialog<QLineEdit>("txt_reset_confirm_password"), Qt::Key_Return);  // Enter = Reset
        ASSERT_EQ(boxes.boxes.size(), 1u) << c.text.toStdString();
        EXPECT_EQ(boxes.last().kind, "warning");
        EXPECT_EQ(boxes.last().title, "Warning");
        EXPECT_EQ(boxes.last().text, c.text);
        EXPECT_NE(reset_dialog(), nullptr);
    }
    // Three signs that nothing was sent: the time of the last change is the same, the old password
    // still binds, and no row was logged.
    EXPECT_EQ(read_int(dn, "pwdLastSet"), last_set);
    EXPECT_TRUE(can_bind(sam + "@example.com", user_password()));
    EXPECT_TRUE(action_rows().empty());
    in_dialog<QPushButton>("btn_reset_cancel")->click();
}

TEST_F(ResetPasswordGuiTest, UserRestrictionRefusesOutsideAccounts) {
    const std::string inside = unique("ri");
    create_user(inside, INSIDE_OU, 512, true);
    const std::string outside = unique("ro");
    const std::string outside_dn = create_user(outside, TESTS_OU, 512, true);
    const std::vector<OuRef> allowed = {OuRef(INSIDE_OU, "Inside")};
    // The first flag and list restrict the accounts; the second pair stays off and empty. The
    // boxes are cleared after the restart, so the count below belongs to the refused click alone.
    restart_with_ou_restrictions({true, allowed, false, {}});
    boxes.boxes.clear();

    open_for(outside);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.last().kind, "error");
    EXPECT_EQ(boxes.last().title, "Not Allowed");
    EXPECT_EQ(boxes.last().text,
              "This tool is only allowed to reset passwords of accounts within one of these OUs (see Settings "
              "tab):\n\n" +
                  allowed_ou_list_text(allowed) + "\n\n'" + QString::fromStdString(outside) +
                  "' is outside those OUs.");
    EXPECT_EQ(reset_dialog(), nullptr);
    EXPECT_TRUE(action_rows().empty());
    EXPECT_TRUE(can_bind(outside + "@example.com", user_password()));

    open_for(inside);
    EXPECT_NE(reset_dialog(), nullptr);
    in_dialog<QPushButton>("btn_reset_cancel")->click();
}

// One locked account goes through three attempts: a refused password, an accepted one with both
// options on, and a generated one with both off. The boxes are not cleared in between, so their
// counts add up and the search at the end covers the whole test.
TEST_F(ResetPasswordGuiTest, ResetBoxesRowsAndNoPasswordInAnyFile) {
    const std::string sam = unique("rs");
    const std::string upn = sam + "@example.com";
    const std::string dn = create_user(sam, TESTS_OU, 512, true);
    lock_out(dn, upn);
    // Compared again at the end: if the program had created no file since, finding no password in
    // its files would prove little.
    const size_t files_before = file_count();

    // The domain's rules refuse a short password: the box in words, a FAILED row, the dialog stays.
    open_for(sam);
    type_passwords("abc", "abc");
    in_dialog<QPushButton>("btn_reset_ok")->click();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.last().kind, "error");
    EXPECT_EQ(boxes.last().title, "Error");
    const QString rules =
        "The new password does not meet the domain's password rules (length, complexity or history).\n\n";
    ASSERT_TRUE(boxes.last().text.startsWith(rules + "constraintViolation (19)")) << boxes.last().text.toStdString();
    // The server's own text after the sentence in words; the FAILED row is expected to hold it
    // unchanged, without that sentence.
    const std::string result = boxes.last().text.mid(rules.size()).toStdString();
    EXPECT_NE(reset_dialog(), nullptr);
    // The refused password must leave the lock in place too: the account is not unlocked when the
    // reset itself fails.
    EXPECT_GT(read_int(dn, "lockoutTime"), 0);

    // A good one: unlocked and expired, one success box, the fields emptied and the dialog closed.
    const std::string password = strong_password();
    type_passwords(QString::fromStdString(password), QString::fromStdString(password));
    // A QPointer turns null when its object is deleted, so the check further down reads the field
    // only if it still exists after the dialog has closed.
    QPointer<QLineEdit> entry = in_dialog<QLineEdit>("txt_reset_new_password");
    in_dialog<QPushButton>("btn_reset_ok")->click();
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.last().kind, "info");
    EXPECT_EQ(boxes.last().title, "Success");
    EXPECT_EQ(boxes.last().text, QString::fromStdString("Password reset for " + sam +
                                                        ".\nThe account was unlocked.\nThe user must change the "
                                                        "password at the next logon."));
    // The refused attempt had already written its row, so a count of 1 at the success box means
    // that only that row was there.
    EXPECT_EQ(boxes.rows_at_box.back(), 1u);  // the row follows the box
    EXPECT_EQ(reset_dialog(), nullptr);
    if (entry) EXPECT_TRUE(entry->text().isEmpty());
    // A 0 in lockoutTime means not locked out, and a 0 in pwdLastSet means that the password must
    // be changed at the next logon.
    EXPECT_EQ(read_int(dn, "lockoutTime"), 0);
    EXPECT_EQ(read_int(dn, "pwdLastSet"), 0);
    EXPECT_EQ(action_rows(), (std::vector<ActionRow>{{"Reset Password", dn, "FAILED: " + result},
                                                     {"Reset Password", dn, "SUCCESS (unlocked)"}}));

    // Neither unlock nor expiry, with a generated password: the account binds with it.
    open_for(sam);
    // The change at next logon has to be off for the bind below, which would otherwise be refused
    // even with the right password. The second attempt has already removed the lock, so leaving
    // the unlock off does not get in the way.
    in_dialog<QCheckBox>("var_reset_must_change")->setChecked(false);
    in_dialog<QCheckBox>("var_reset_unlock")->setChecked(false);
    in_dialog<QPushButton>("btn_reset_generate")->click();
    // Read before Reset is clicked, as a successful reset closes the dialog and empties its
    // fields.
    const std::string generated = in_dialog<QLineEdit>("txt_reset_generated_password")->text().toStdString();
    in_dialog<QPushButton>("btn_reset_ok")->click();
    EXPECT_EQ(boxes.last().text, QString::fromStdString("Password reset for " + sam + "."));
    EXPECT_EQ(action_rows().back(), (ActionRow{"Reset Password", dn, "SUCCESS"}));
    EXPECT_TRUE(can_bind(upn, generated));

    // The program wrote its logs, and no file holds either password.
    EXPECT_GT(file_count(), files_before);
    // The search covers the plain bytes and the UTF-16 form; on a failure the paths are printed,
    // not the password.
    EXPECT_EQ(files_holding(password), std::vector<std::string>{});
    EXPECT_EQ(files_holding(generated), std::vector<std::string>{});
    for (const auto& box : boxes.boxes) {
        EXPECT_FALSE(box.text.contains(QString::fromStdString(password)));
        EXPECT_FALSE(box.text.contains(QString::fromStdString(generated)));
    }
}

TEST_F(ResetPasswordGuiTest, LockedOutReportResetsTheSelectedAccount) {
    auto* list = find<QListWidget>("lst_locked_accounts");
    EXPECT_EQ(find<QPushButton>("btn_reset_password_selected")->text(), "Reset Password...");
    click("btn_reset_password_selected");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.last().kind, "warning");
    EXPECT_EQ(boxes.last().text, "Select an account from the list first.");

    // An OU of its own holding one locked account, as the report's Base DN.
    const std::string ou = "OU=" + unique("rpou") + "," + TESTS_OU;
    // With a fresh OU as the Base DN, the report cannot list accounts locked elsewhere, so exactly
    // one row can be expected and selected.
    ASSERT_TRUE(dir->add(ou, {{"objectClass", {std::string("organizationalUnit")}}})) << dir->result_text();
    const std::string sam = unique("rk");
    const std::string dn = create_user(sam, ou, 512, true);
    lock_out(dn, sam + "@example.com");
    fill_connection(ou);
    boxes.boxes.clear();
    click("btn_refresh_locked");
    ASSERT_EQ(list->count(), 1);
    list->setCurrentRow(0);

    click("btn_reset_password_selected");
    ASSERT_NE(reset_dialog(), nullptr);
    EXPECT_TRUE(in_dialog<QCheckBox>("var_reset_unlock")->isChecked());
    in_dialog<QPushButton>("btn_reset_generate")->click();
    in_dialog<QPushButton>("btn_reset_ok")->click();
    // The success box, then the refresh finds nothing locked any more.
    ASSERT_EQ(boxes.boxes.size(), 2u);
    // Only Reset is clicked; the second box and the empty list come from a refresh that the
    // program runs by itself after the reset.
    EXPECT_EQ(boxes.boxes[0].title, "Success");
    EXPECT_TRUE(boxes.boxes[0].text.contains("The account was unlocked."));
    EXPECT_EQ(boxes.boxes[1].title, "No Locked Accounts");
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(read_int(dn, "lockoutTime"), 0);
    EXPECT_EQ(action_rows(), (std::vector<ActionRow>{{"Reset Password", dn, "SUCCESS (unlocked)"}}));

    // The account goes first, because a directory server refuses a plain delete of an OU that
    // still has entries below it.
    dir->delete_entry(dn);
    dir->delete_entry(ou);
}

// "Unlock the account" is ticked by default; for an account that is not
// locked out, nothing is unlocked and nothing says so.
TEST_F(ResetPasswordGuiTest, UnlockIsClaimedOnlyForALockedAccount) {
    const std::string sam = unique("ru");
    const std::string dn = create_user(sam, TESTS_OU, 512, true);
    open_for(sam);
    ASSERT_NE(reset_dialog(), nullptr);
    EXPECT_TRUE(in_dialog<QCheckBox>("var_reset_unlock")->isChecked());
    const std::string password = strong_password();
    type_passwords(QString::fromStdString(password), QString::fromStdString(password));
    in_dialog<QPushButton>("btn_reset_ok")->click();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.last().title, "Success");
    // The box has no line about an unlock and the row no "(unlocked)", although the option was
    // ticked; the change at the next logon is still reported.
    EXPECT_EQ(boxes.last().text, QString::fromStdString("Password reset for " + sam +
                                                        ".\nThe user must change the password at the next logon."));
    EXPECT_EQ(action_rows(), (std::vector<ActionRow>{{"Reset Password", dn, "SUCCESS"}}));
    EXPECT_EQ(read_int(dn, "pwdLastSet"), 0);
}

// The connection fails after the modify went out and before its answer came
// (the relay terminates LDAPS, passes the modify on and cuts): a new
// connection reads the account back. Done: the success box and row as if the
// answer had come. Not readable: an "Error" box that says the result is not
// known and an UNKNOWN row; the dialog stays with its password.
TEST_F(ResetPasswordGuiTest, LostAnswerIsReadBackOrLeftUnknown) {
    // The first round lets the read-back connect and the second refuses it, so the same lost
    // answer leads to the two different outcomes.
    for (const bool reachable : {true, false}) {
        SCOPED_TRACE(reachable ? "read back" : "no new connection");
        boxes.boxes.clear();
        const std::string sam = unique("rn");
        const std::string dn = create_user(sam, TESTS_OU, 512, true);
        // The account has to be locked, since the success box and row mention an unlock only for
        // an account that was.
        lock_out(dn, sam + "@example.com");
        open_for(sam);
        ASSERT_NE(reset_dialog(), nullptr);
        in_dialog<QPushButton>("btn_reset_generate")->click();
        const QString generated = in_dialog<QLineEdit>("txt_reset_generated_password")->text();

        // The relay is put in only now, after the dialog has looked up the account over the usual
        // connection. Port 636 is LDAPS. It cuts once, when the modify naming unicodePwd has gone
        // through, so a later connection to the same address can still be served.
        LoopbackRelay relay(DcEnv::get().host, 636, RelayTls::in_folder(DcEnv::get().tls_dir()),
                            once(pass_then_cut_when_sent("unicodePwd")));
        if (!reachable) relay.refuse_after_cut();
        // The address is changed with the dialog already open; the reset connects to what the
        // field holds at the click.
        find<QLineEdit>("txt_server")->setText(QString::fromStdString(relay.address()));
        in_dialog<QPushButton>("btn_reset_ok")->click();
        // Puts the usual connection values back, since the relay ends with this round and the next
        // lookup needs the server itself.
        fill_connection();
        EXPECT_EQ(relay.cuts(), 1);
        EXPECT_EQ(read_int(dn, "pwdLastSet"), 0);  // the reset took effect either way
        EXPECT_EQ(read_int(dn, "lockoutTime"), 0);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_FALSE(boxes.last().text.contains(generated));
        if (reachable) {
            EXPECT_EQ(boxes.last().kind, "info");
            EXPECT_EQ(boxes.last().title, "Success");
            EXPECT_EQ(boxes.last().text, QString::fromStdString("Password reset for " + sam +
                                                                ".\nThe account was unlocked.\nThe user must change "
                                                                "the password at the next logon."));
            EXPECT_EQ(action_rows().back(), (ActionRow{"Reset Password", dn, "SUCCESS (unlocked)"}));
            EXPECT_EQ(reset_dialog(), nullptr);
            continue;
        }
        EXPECT_EQ(boxes.last().kind, "error");
        EXPECT_EQ(boxes.last().title, "Error");
        const std::string row = action_rows().back().result;
        const std::string prefix = "UNKNOWN: sent, no answer (";
        ASSERT_EQ(row.rfind(prefix, 0), 0u) << row;
        // Takes the text between the brackets: the prefix is 26 characters, and the 1 drops the
        // closing bracket, so a row of 30 characters yields 3. The box must quote the same error
        // as the row.
        const QString error = QString::fromStdString(row.substr(prefix.size(), row.size() - prefix.size() - 1));
        EXPECT_EQ(boxes.last().text, "The new password for " + QString::fromStdString(sam) +
                                         " was sent, but the connection failed before the server answered: " + error +
                                         "\n\nWhether the password was reset is not known. Look up " +
                                         QString::fromStdString(sam) +
                                         " and check \"Password set:\" before trying again.");
        EXPECT_EQ(action_rows().back(), (ActionRow{"Reset Password", dn, row}));
        EXPECT_GE(relay.refused_connections(), 1);  // the read-back found no way in
        // Still open, the generated password still there to hand on once the account shows it took effect.
        ASSERT_NE(reset_dialog(), nullptr);
        EXPECT_EQ(in_dialog<QLineEdit>("txt_reset_generated_password")->text(), generated);
        in_dialog<QPushButton>("btn_reset_cancel")->click();
    }
}

// The generated password is copied only as a secret, by the Copy button and
// by the keyboard alike.
TEST_F(ResetPasswordGuiTest, GeneratedPasswordIsCopiedOnlyAsASecret) {
    const std::string sam = unique("rg");
    create_user(sam, TESTS_OU, 512, true);
    open_for(sam);
    ASSERT_NE(reset_dialog(), nullptr);
    in_dialog<QPushButton>("btn_reset_generate")->click();
    auto* field = in_dialog<QLineEdit>("txt_reset_generated_password");
    // The class matters, not only the look: a plain QLineEdit would put the text on the clipboard
    // unmarked on Ctrl+C.
    EXPECT_NE(dynamic_cast<SecretField*>(field), nullptr);
    EXPECT_EQ(field->accessibleName(), "Generated password:");
    // A known text to start from, so that a key press that copies nothing cannot pass.
    QGuiApplication::clipboard()->setText("before");
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
    expect_secret_copy_then_cleared(field->text());
    in_dialog<QPushButton>("btn_reset_cancel")->click();
}
