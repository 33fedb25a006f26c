// The window with a domain of two domain controllers typed by its DNS name:
// the panel says which domain controller answers, and "Switch DC..." lists
// both, the PDC emulator marked, and sends the work to the one picked.
#include <QLabel>
#include <QTimer>
#include <QTreeWidget>

#include "directory/dc_choice.h"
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
