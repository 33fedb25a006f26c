/*
 * Drives the LAPS retrieval of the main window against the seeded directory and checks where its
 * result surfaces: a password dialog, a message box and a row in the local action log. Each test
 * types a name into the computer field, clicks the retrieve button and then looks the dialog up by
 * object name, so a dialog left from an earlier retrieval could be taken for the new one. Later
 * tests follow the password onto the clipboard, which the whole process shared, and through the
 * idle expiry. The fixture's teardown then scans the written files and the recorded boxes for
 * seeded passwords.
 */
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "features/computers/computer_support.h"
#include "support/secret_copy.h"
#include "widgets/secret_field.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// Starts with a blank line because it is appended to a one-sentence error in the box. The log row
// for the same failure carries the sentence without this hint.
const QString PERMISSION_HINT =
    "\n\nThis usually means the admin account lacks read permission on the LAPS password attribute for this computer.";

// The name goes in as typed apart from outer spaces, so "LAPS-NONE$" keeps its "$". Four cases of
// EveryLapsCase expect this same text, since the box doesn't tell them apart.
QString no_password_text(const QString& name) {
    return "No readable LAPS password was found for " + name +
           ".\n\nThis can mean LAPS isn't deployed on this machine, it hasn't reported in yet, or this admin account "
           "lacks read permission on the LAPS password attribute (requires being in the delegated LAPS Password "
           "Readers group).";
}

// The name appears twice, the second time inside the command the operator is told to run, and the
// box text is compared in full, line breaks included.
QString encrypted_text(const QString& name) {
    return name +
           " has a Windows LAPS password, but this domain has password encryption enabled \u2014 the value can't be "
           "decrypted here.\n\nRetrieve it instead with:\n  Get-LapsADPassword -Identity " +
           name +
           " -AsPlainText\n(from the LAPS PowerShell module, run as an account with decrypt permission), or via the "
           "LAPS UI in GPMC/Windows Admin Center.";
}

class LapsTest : public ComputerGuiTest {
protected:
    // Finds a hidden dialog as well as a visible one. A null result therefore means the object is
    // gone, not merely closed, and a non-null one says nothing about visibility.
    QDialog* laps_dialog() const { return window->findChild<QDialog*>("laps_dialog"); }
    QString label(QDialog* d, const char* name) const {
        auto* l = d->findChild<QLabel*>(name);
        return l ? l->text() : QString("<none>");
    }
    void close_dialog() {
        if (auto* d = laps_dialog()) {
            QPointer<QDialog> gone(d);
            d->close();
            // Delivers pending deferred deletions now, for all objects, instead of waiting for the
            // event loop. Without it the closed dialog could still exist and the QPointer check
            // would fail.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_TRUE(gone.isNull());
        }
    }
};

}  // namespace

// Every case of the seeded directory, each with its box or dialog and its row.
TEST_F(LapsTest, EveryLapsCase) {
    // An empty password selects the box branch of the loop; otherwise the dialog fields apply.
    // Unused fields stay empty.
    struct Case {
        QString typed;
        // dialog
        QString password, source, expiration;  // expiration "" = no line
        // or box
        QString box_title, box_text;
        QString row;
    } cases[] = {
        {"LAPS-LEGACY", "Lg7-Legacy-Pw#1", "Legacy LAPS", "2024-01-01 00:00 UTC", "", "", "SUCCESS (Legacy LAPS)"},
        {"laps-win$", "Wn7-Json-Pw#2", "Windows LAPS", "2035-01-01 00:00 UTC", "", "", "SUCCESS (Windows LAPS)"},
        {" LAPS-WIN-NOEXP ", "Wn7-NoExp-Pw#3", "Windows LAPS", "", "", "", "SUCCESS (Windows LAPS)"},
        {"LAPS-BOTH", "Bt7-Legacy-Pw#4", "Legacy LAPS", "2027-03-20 07:06 UTC", "", "", "SUCCESS (Legacy LAPS)"},
        {"PC02", "Legacy-Laps-Pc02!", "Legacy LAPS", "2024-01-01 00:00 UTC", "", "", "SUCCESS (Legacy LAPS)"},
        {"SRV01$", "Windows-Laps-Srv01!", "Windows LAPS", "2035-01-01 00:00 UTC", "", "", "SUCCESS (Windows LAPS)"},
        {"LAPS-NO-P", "", "", "", "No LAPS Password Found", no_password_text("LAPS-NO-P"), "NOT FOUND / NO PERMISSION"},
        {"LAPS-NOT-JSON", "", "", "", "No LAPS Password Found", no_password_text("LAPS-NOT-JSON"),
         "NOT FOUND / NO PERMISSION"},
        {"LAPS-NO-P-ENC", "", "", "", "No LAPS Password Found", no_password_text("LAPS-NO-P-ENC"),
         "NOT FOUND / NO PERMISSION"},
        {"LAPS-NONE$", "", "", "", "No LAPS Password Found", no_password_text("LAPS-NONE$"),
         "NOT FOUND / NO PERMISSION"},
        {"LAPS-ENC", "", "", "", "Password Is Encrypted", encrypted_text("LAPS-ENC"),
         "FOUND BUT ENCRYPTED (Windows LAPS)"},
    };
    // Collects the expected rows across all cases, because the log keeps growing during the test.
    // After the loop it holds 11 entries in the order of the cases.
    std::vector<std::array<QString, 3>> rows;
    for (const auto& c : cases) {
        // Outer spaces are dropped but case and "$" are kept: " LAPS-WIN-NOEXP " is expected as
        // "LAPS-WIN-NOEXP", while "laps-win$" stays as it is, both in the dialog and in the row.
        const QString name = c.typed.trimmed();
        // Emptied for each case so that the box count below speaks for this retrieval alone.
        dialogs.boxes.clear();
        find<QLineEdit>("txt_computer")->setText(c.typed);
        click("btn_retrieve_laps");
        rows.push_back({"Retrieve LAPS Password", name, c.row});
        if (c.password.isEmpty()) {
            // Relies on the previous case having destroyed its dialog: "LAPS-NO-P" follows
            // "SRV01$", which did open one.
            EXPECT_EQ(laps_dialog(), nullptr) << name.toStdString();
            ASSERT_EQ(dialogs.boxes.size(), 1u) << name.toStdString();
            EXPECT_EQ(dialogs.last().kind, "info");
            EXPECT_EQ(dialogs.last().title, c.box_title) << name.toStdString();
            EXPECT_EQ(dialogs.last().text, c.box_text);
            continue;
        }
        EXPECT_TRUE(dialogs.boxes.empty()) << name.toStdString();
        QDialog* d = laps_dialog();
        ASSERT_NE(d, nullptr) << name.toStdString();
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(d->windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(d->windowTitle(), "LAPS Password");
        EXPECT_EQ(d->size(), QSize(440, 280));
        // Equal minimum and maximum sizes mean the operator can't resize the dialog.
        EXPECT_EQ(d->minimumSize(), d->maximumSize());
        EXPECT_EQ(label(d, "lbl_laps_computer"), "Local admin password for: " + name);
        EXPECT_EQ(label(d, "lbl_laps_source"), "Source: " + c.source);
        EXPECT_EQ(label(d, "lbl_laps_expires"),
                  c.expiration.isEmpty() ? QString("<none>") : "Password expires: " + c.expiration);
        auto* entry = d->findChild<QLineEdit*>("txt_laps_password");
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->text(), c.password);
        EXPECT_TRUE(entry->isReadOnly());
        close_dialog();
    }
    // Compares the number of rows and the end of each one, so whatever a row holds before the
    // action, name and result is not checked here.
    expect_rows(rows);
    // The log was written, and it holds none of the passwords (checked again
    // for every file after each test).
    const std::string log = ActionLog::local(home_dir.path()).text();
    // An empty log would pass the password search below without proving anything.
    ASSERT_FALSE(log.empty());
    for (const auto& password : SEEDED_LAPS_PASSWORDS) EXPECT_EQ(log.find(password), std::string::npos) << password;
}

TEST_F(LapsTest, ComputerOutsideTheBaseDnIsFound) {
    // Narrows the base DN to the Fleet OU first; the lookup must still reach a computer that lies
    // elsewhere.
    find<QLineEdit>("txt_basedn")->setText(QString::fromStdString(FLEET));
    find<QLineEdit>("txt_computer")->setText("BRANCH-PC1");
    click("btn_retrieve_laps");
    QDialog* d = laps_dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->findChild<QLineEdit*>("txt_laps_password")->text(), "Br7-Branch-Pw#6");
    EXPECT_EQ(label(d, "lbl_laps_expires"), "Password expires: 2028-10-19 00:00 UTC");
    close_dialog();
}

TEST_F(LapsTest, FailuresAndTheirRows) {
    // Unknown computer: box, no row.
    find<QLineEdit>("txt_computer")->setText("NO-SUCH-PC");
    click("btn_retrieve_laps");
    // The boxes are not cleared in this test, so the expected count rises from 1 to 3 as the steps
    // go on.
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().title, "Error");
    EXPECT_EQ(dialogs.last().text, "Computer not found in Active Directory.");

    // Found, but the base read gives no entry.
    find<QLineEdit>("txt_computer")->setText("FLEET-HIDDEN");
    click("btn_retrieve_laps");
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.last().kind, "error");
    EXPECT_EQ(dialogs.last().title, "Error");
    EXPECT_EQ(dialogs.last().text, "Could not read LAPS attributes for this computer." + PERMISSION_HINT);

    // The admin password is refused: a sign-in failure, though LDAPS was asked for.
    find<QLineEdit>("txt_password")->setText("wrong-password");
    // This step comes last because the wrong password stays in its field and would make any later
    // retrieval fail as well.
    find<QLineEdit>("txt_computer")->setText("LAPS-LEGACY");
    click("btn_retrieve_laps");
    ASSERT_EQ(dialogs.boxes.size(), 3u);
    EXPECT_EQ(dialogs.last().title, "Connection Failed");
    EXPECT_EQ(laps_dialog(), nullptr);

    // Of the three failures only the middle one leaves a row: neither an unknown computer nor a
    // refused sign-in is logged.
    expect_rows(
        {{"Retrieve LAPS Password", "FLEET-HIDDEN", "FAILED: Could not read LAPS attributes for this computer."}});
}

// Runs in its own process (gui_untrusted_tls), where libldap trusts only a CA
// that did not sign the server's certificate: the read needs verified LDAPS.
TEST_F(LapsTest, UntrustedTlsCertificateStopsTheRead) {
    find<QLineEdit>("txt_computer")->setText("LAPS-WIN");
    click("btn_retrieve_laps");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().kind, "error");
    EXPECT_EQ(dialogs.last().title, "Secure Connection Failed");
    EXPECT_EQ(laps_dialog(), nullptr);
    // A connection that fails before the read leaves no row.
    expect_rows({});
    // Nor does StartTLS trust it: the workstation picker's connection fails too.
    click("btn_browse_computer");
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.last().title, "Connection Failed");
}

TEST_F(LapsTest, CopyButtonCopiesAndRestores) {
    find<QLineEdit>("txt_computer")->setText("LAPS-WIN-NOEXP$");
    click("btn_retrieve_laps");
    QDialog* d = laps_dialog();
    ASSERT_NE(d, nullptr);
    auto* copy = d->findChild<QPushButton*>("btn_copy_laps");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->text(), "Copy to Clipboard");
    // Gives the clipboard a different content first, so the next check can only pass if the button
    // really copied.
    QGuiApplication::clipboard()->setText("something else");
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Wn7-NoExp-Pw#3");
    EXPECT_EQ(copy->text(), "Copied!");
    // Exactly one restore timer may hang under the dialog; the assertion also guards the index
    // used below.
    auto timers = d->findChildren<QTimer*>("copy_restore_timer");
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_TRUE(timers[0]->isSingleShot());
    EXPECT_EQ(timers[0]->interval(), 1500);
    // Runs the event loop until the caption returns. The limit is well above the 1500 ms interval,
    // so a slow machine doesn't fail the test.
    EXPECT_TRUE(QTest::qWaitFor([&] { return copy->text() == "Copy to Clipboard"; }, 10000));

    // A press, then Done before the restore is due: the restore is dropped with the dialog.
    copy->click();
    EXPECT_EQ(copy->text(), "Copied!");
    // The QPointer turns null when the timer is destroyed, which shows below that no restore can
    // fire on a deleted button.
    QPointer<QTimer> pending(d->findChild<QTimer*>("copy_restore_timer"));
    ASSERT_FALSE(pending.isNull());
    EXPECT_TRUE(pending->isActive());
    d->findChild<QPushButton*>("btn_laps_done")->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(pending.isNull());
    EXPECT_EQ(laps_dialog(), nullptr);
    // The clipboard keeps the password after the dialog is gone.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Wn7-NoExp-Pw#3");
    QGuiApplication::clipboard()->clear();
    // One retrieval gives one row, and the two presses of the copy button add none.
    expect_rows({{"Retrieve LAPS Password", "LAPS-WIN-NOEXP$", "SUCCESS (Windows LAPS)"}});
}

// The copy is marked for clipboard managers and taken off the clipboard again
// when its timer fires or the program ends, but only while the clipboard still
// holds it: what the operator copied since stays.
TEST_F(LapsTest, CopiedPasswordIsMarkedAndTakenOffLater) {
    find<QLineEdit>("txt_computer")->setText("LAPS-WIN-NOEXP$");
    click("btn_retrieve_laps");
    QDialog* d = laps_dialog();
    ASSERT_NE(d, nullptr);
    auto* copy = d->findChild<QPushButton*>("btn_copy_laps");
    ASSERT_NE(copy, nullptr);
    QClipboard* clipboard = QGuiApplication::clipboard();

    struct Case {
        const char* when;
        const char* copied_since;  // nullptr: nothing
        QString left;
    } cases[] = {
        {"timer", nullptr, ""},
        {"timer", "something else", "something else"},
        {"exit", nullptr, ""},
        {"exit", "copied later", "copied later"},
    };
    // All four cases reuse the one open dialog; each press has to put the password back and start
    // the timer afresh.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.when) + (c.copied_since ? " after another copy" : ""));
        copy->click();
        const QMimeData* data = clipboard->mimeData();
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->text(), "Wn7-NoExp-Pw#3");
        // This MIME entry is the KDE convention by which clipboard managers recognise a secret.
        EXPECT_EQ(data->data("x-kde-passwordManagerHint"), QByteArray("secret"));
        // Looked up under the application, not the dialog, so the pending removal outlives a
        // closed dialog.
        auto* timer = qApp->findChild<QTimer*>("secret_clipboard_timer");
        ASSERT_NE(timer, nullptr);
        EXPECT_TRUE(timer->isActive());
        EXPECT_TRUE(timer->isSingleShot());
        EXPECT_EQ(timer->interval(), 30000);

        if (c.copied_since) clipboard->setText(c.copied_since);
        // Invoking the signal by name runs the connected handlers at once, without waiting 30
        // seconds or ending the program.
        if (std::string(c.when) == "timer") QMetaObject::invokeMethod(timer, "timeout");
        else QMetaObject::invokeMethod(qApp, "aboutToQuit");
        EXPECT_EQ(clipboard->text(), c.left);
        // Raising the signal by hand doesn't stop a QTimer, so the handlers themselves must have
        // stopped it, also when newer content was left in place.
        EXPECT_FALSE(timer->isActive());
    }
    clipboard->clear();
}

// The password field copies only as a secret: Ctrl+C and the context menu's
// Copy mark it and take it off again, as the button does.
TEST_F(LapsTest, FieldCopiesOnlyAsASecret) {
    find<QLineEdit>("txt_computer")->setText("LAPS-WIN-NOEXP$");
    click("btn_retrieve_laps");
    QDialog* d = laps_dialog();
    ASSERT_NE(d, nullptr);
    auto* entry = d->findChild<QLineEdit*>("txt_laps_password");
    ASSERT_NE(entry, nullptr);
    // The lookup asks only for a QLineEdit; the cast checks that the actual object is the
    // SecretField.
    EXPECT_NE(dynamic_cast<SecretField*>(entry), nullptr);
    EXPECT_EQ(entry->accessibleName(), "Local admin password");
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"Ctrl+C", [entry] { QTest::keyClick(entry, Qt::Key_C, Qt::ControlModifier); }},
        {"context menu", [entry] { copy_by_context_menu(entry); }},
    };
    for (const auto& [how, copy] : ways) {
        SCOPED_TRACE(how);
        // Replaces what the previous round left, so each way of copying has to prove itself.
        QGuiApplication::clipboard()->setText("before");
        entry->setFocus();
        // Copying from a line edit takes the selection, so there must be one before either way is
        // tried.
        entry->selectAll();
        copy();
        expect_secret_copy_then_cleared("Wn7-NoExp-Pw#3");
    }
    close_dialog();
}

// The idle expiry closes a LAPS password that is still on screen.
TEST_F(LapsTest, IdleExpiryClosesTheLapsDialog) {
    find<QLineEdit>("txt_computer")->setText("LAPS-WIN-NOEXP$");
    click("btn_retrieve_laps");
    // Held through a QPointer because the expiry, not the test, is expected to destroy the dialog.
    QPointer<QDialog> d = laps_dialog();
    ASSERT_FALSE(d.isNull());
    ASSERT_TRUE(d->isVisible());
    dialogs.boxes.clear();

    // Moves the test clock forward and calls the check directly, so no real time has to pass.
    clock.advance(7261);
    find<IdleExpiry>("idle_expiry")->check();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(d.isNull());
    EXPECT_EQ(laps_dialog(), nullptr);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().title, "Session Expired");
    // Expiry also empties the admin password field, besides closing the dialog and showing its
    // single box.
    EXPECT_EQ(find<QLineEdit>("txt_password")->text(), "");
}
