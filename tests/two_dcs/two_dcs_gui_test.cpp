// The window with a domain of two domain controllers typed by its DNS name:
// the panel says which domain controller answers, and "Switch DC..." lists
// both, the PDC emulator marked, and sends the work to the one picked.
#include <unistd.h>

#include <QLabel>
#include <QListWidget>
#include <QTimer>
#include <QTreeWidget>

#include "directory/dc_choice.h"
#include "support/action_log.h"
#include "support/gui_fixture.h"
#include "support/picker_support.h"
#include "support/two_dc_env.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

class TwoDcsWindow : public GuiTest {
protected:
    const TwoDcEnv& env = TwoDcEnv::get();
    TwoDcsWindow() : GuiTest(TwoDcEnv::get()["TWO_DC_CA"]) { dc_choice::forget(); }
    ~TwoDcsWindow() override {
        dc_choice::forget();
        DirectoryConnection::forget_password_tickets();
    }

    void fill_domain() {
        find<QLineEdit>("txt_server")->setText(QString::fromStdString(env.domain()));
        find<QLineEdit>("txt_basedn")->setText(QString::fromStdString(env["TWO_DC_BASEDN"]));
        find<QLineEdit>("txt_admin")->setText(QString::fromStdString(env["TWO_DC_ADMIN"]));
        find<QLineEdit>("txt_password")->setText(QString::fromStdString(env["TWO_DC_PASSWORD"]));
    }
};

struct ListedRow {
    QString host, site, reachable, role;
};

// Runs `act` on the "Switch DC..." window once it is shown (the list is read
// in the background first, so it comes some time after the click).
void when_dc_picker_shows(const std::function<void(QDialog*)>& act) {
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(top);
            if (!dialog || dialog->objectName() != "dc_picker" || !dialog->isVisible()) continue;
            poll->stop();
            poll->deleteLater();
            act(dialog);
            return;
        }
    });
    poll->start();
}

}  // namespace

TEST_F(TwoDcsWindow, SwitchDcListsBothWithThePdcAndMovesTheWork) {
    start_app();
    fill_domain();
    EXPECT_FALSE(find<QLabel>("lbl_domain_controller")->isVisible());

    std::vector<ListedRow> listed;
    QString picked;
    when_dc_picker_shows([&](QDialog* dialog) {
        {
            auto* tree = dialog->findChild<QTreeWidget*>("tree_dcs");
            for (int i = 0; i < tree->topLevelItemCount(); ++i) {
                const auto* item = tree->topLevelItem(i);
                listed.push_back({item->text(0), item->text(1), item->text(2), item->text(3)});
            }
            screenshot(dialog, "switch_dc");
            // The one not in use.
            for (int i = 0; i < tree->topLevelItemCount(); ++i)
                if (!tree->topLevelItem(i)->text(0).endsWith("(in use)")) {
                    tree->setCurrentItem(tree->topLevelItem(i));
                    picked = tree->topLevelItem(i)->text(0);
                }
            press(dialog, "btn_use_dc");
        }
    });
    click("btn_switch_dc");
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front().text.toStdString();

    ASSERT_EQ(listed.size(), 2u);
    const QString dc1 = QString::fromStdString(env.host(1)), dc2 = QString::fromStdString(env.host(2));
    EXPECT_TRUE(listed[0].host.startsWith(dc1)) << listed[0].host.toStdString();
    EXPECT_TRUE(listed[1].host.startsWith(dc2)) << listed[1].host.toStdString();
    EXPECT_EQ(listed[0].role, "PDC emulator, Global catalog");
    EXPECT_EQ(listed[1].role, "Global catalog");
    for (const auto& row : listed) {
        EXPECT_EQ(row.site, "Default-First-Site-Name");
        EXPECT_EQ(row.reachable, "Answers");
    }
    ASSERT_FALSE(picked.isEmpty());

    auto* label = find<QLabel>("lbl_domain_controller");
    EXPECT_FALSE(label->isHidden());
    EXPECT_EQ(label->text(), "Domain controller: " + picked + " (site Default-First-Site-Name)");
    screenshot(window.get(), "two_dcs_panel");
    // The work goes there from now on: the next listing opens on it and shows it in use.
    QString in_use;
    when_dc_picker_shows([&](QDialog* dialog) {
        {
            in_use = dialog->findChild<QTreeWidget*>("tree_dcs")->currentItem()->text(0);
            press(dialog, "btn_cancel");
        }
    });
    click("btn_switch_dc");
    EXPECT_EQ(in_use, picked + " (in use)");
    EXPECT_EQ(label->text(), "Domain controller: " + picked + " (site Default-First-Site-Name)");
}

TEST_F(TwoDcsWindow, LockoutStatusFromTheLockedOutListShowsEachDcAndUnlocksWhereTheLockIs) {
    const std::string sam = "lkw" + std::to_string(::getpid() % 100000);
    const std::string dn = env.create_user(sam, "Lockout-Window-Pw1!");
    const int threshold = std::stoi(env["TWO_DC_LOCKOUT_THRESHOLD"]);
    ASSERT_EQ(env.wrong_passwords(2, sam, threshold), threshold);
    env.replicate();  // the lock reaches the first one too, whichever the report reads

    start_app();
    fill_domain();
    click("btn_refresh_locked");
    auto* list = find<QListWidget>("lst_locked_accounts");
    QListWidgetItem* line = nullptr;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->data(Qt::UserRole).toString() == QString::fromStdString(sam)) line = list->item(i);
    ASSERT_NE(line, nullptr);
    line->setSelected(true);
    click("btn_lockout_status_selected");
    ASSERT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front().text.toStdString();

    auto* dialog = find<QDialog>("lockout_status_dialog");
    EXPECT_EQ(dialog->windowTitle(), QString::fromStdString("Lockout Status \u2014 " + sam));
    const QString dc1 = QString::fromStdString(env.host(1)), dc2 = QString::fromStdString(env.host(2));
    auto* tree = find<QTreeWidget>("tree_lockout_status");
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    const QTreeWidgetItem *first = tree->topLevelItem(0), *second = tree->topLevelItem(1);
    EXPECT_EQ(first->text(0), dc1 + " (PDC)");
    EXPECT_EQ(second->text(0), dc2);
    for (const auto* row : {first, second}) {
        EXPECT_EQ(row->text(1), "Default-First-Site-Name");
        EXPECT_EQ(row->text(2), "Locked");
        EXPECT_EQ(row->text(8), dc2);  // where the lock was written
    }
    // The wrong passwords were typed against the second one only.
    EXPECT_GE(second->text(3).toInt(), 1);
    EXPECT_TRUE(first->text(3) == "0" || first->text(3) == QString::fromUtf8("\u2014")) << first->text(3).toStdString();
    EXPECT_NE(second->text(4), "N/A");
    EXPECT_EQ(find<QLabel>("lbl_lockout_state")->text(), "Locked now: Yes \u2014 on " + dc1 + ", " + dc2);
    EXPECT_EQ(find<QLabel>("lbl_lockout_policy")->text(),
              QString("Lockout policy (domain): %1 bad passwords within %2 minutes lock the account for %2 minutes")
                  .arg(threshold)
                  .arg(env["TWO_DC_LOCKOUT_MINUTES"].c_str()));
    screenshot(dialog, "lockout_status");

    click("btn_lockout_unlock");
    // Then the report's refresh: "No Locked Accounts" when this was the only locked account.
    ASSERT_GE(dialogs.boxes.size(), 1u);
    if (dialogs.boxes.size() > 1) EXPECT_EQ(dialogs.boxes[1].title, "No Locked Accounts");
    EXPECT_EQ(dialogs.boxes[0].title, "Success");
    EXPECT_EQ(dialogs.boxes[0].text, QString::fromStdString("Unlocked " + sam + " on: ") + dc1 + ", " + dc2);
    const auto rows = ActionLog::local(home_dir.path()).actions();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), (ActionRow{"Unlock Account", sam, "SUCCESS (on " + env.host(1) + ", " + env.host(2) + ")"}));
    // Read again at once: unlocked on both; the report no longer lists it.
    EXPECT_EQ(tree->topLevelItem(0)->text(2), "Not Locked");
    EXPECT_EQ(tree->topLevelItem(1)->text(2), "Not Locked");
    EXPECT_EQ(find<QLabel>("lbl_lockout_state")->text(), "Locked now: No");
    for (int i = 0; i < list->count(); ++i)
        EXPECT_NE(list->item(i)->data(Qt::UserRole).toString(), QString::fromStdString(sam));
    dialog->close();
}
