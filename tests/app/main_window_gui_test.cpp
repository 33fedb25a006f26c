#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "support/gui_fixture.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

class MainWindowTest : public GuiTest {
protected:
    void SetUp() override {
        setenv("LOGNAME", "tester", 1);
        start_app();
    }
};

}  // namespace

TEST_F(MainWindowTest, WindowTitleGeometryAndMinimumSize) {
    EXPECT_EQ(window->windowTitle(), QString("Tavimor \u2014 Active Directory Management Tool"));
    EXPECT_EQ(window->size(), QSize(1035, 1035));
    EXPECT_EQ(window->minimumSize(), QSize(700, 480));
}

TEST_F(MainWindowTest, HeaderConnectionPanelAndTabs) {
    EXPECT_EQ(find<QLabel>("header_title")->text(), "Tavimor");
    EXPECT_EQ(find<QLabel>("header_tagline")->text(), "Active Directory Management Tool");
    EXPECT_EQ(find<QLabel>("header_icon")->pixmap().size(), QSize(43, 43));
    EXPECT_EQ(QApplication::windowIcon().availableSizes(), QList<QSize>{QSize(128, 128)});

    EXPECT_EQ(find<QLineEdit>("txt_basedn")->text(), "DC=example,DC=com");
    EXPECT_TRUE(find<QLineEdit>("txt_server")->text().isEmpty());
    EXPECT_TRUE(find<QLineEdit>("txt_admin")->text().isEmpty());
    EXPECT_EQ(find<QLineEdit>("txt_password")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(find<QPushButton>("btn_save_credentials")->text(), "Save Credentials Securely");

    // Each field is the buddy of its label, so it can be found by the label's text.
    for (auto [label_text, name] : {std::pair{"DC IP / Hostname:", "txt_server"},
                                    {"Base DN:", "txt_basedn"},
                                    {"Admin User:", "txt_admin"},
                                    {"Admin Password:", "txt_password"}}) {
        bool found = false;
        for (auto* label : window->findChildren<QLabel*>())
            if (label->text() == label_text && label->buddy() && label->buddy()->objectName() == name) found = true;
        EXPECT_TRUE(found) << label_text;
    }

    ASSERT_EQ(find<QTabWidget>("notebook")->count(), 4);
    const char* titles[] = {" User && Group ", " Computer ", " Helpdesk ", " Settings "};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(find<QTabWidget>("notebook")->tabText(i), titles[i]);
}

TEST_F(MainWindowTest, FooterLinksOpenPublisherAddress) {
    auto* publisher = find<QLabel>("lbl_publisher");
    EXPECT_EQ(publisher->text(), "Tavimor by https://tavimor.org");
    EXPECT_TRUE(publisher->font().underline());
    EXPECT_EQ(find<QLabel>("lbl_about")->text(), "About / Verify Integrity");
    QTest::mouseClick(publisher, Qt::RightButton);
    EXPECT_TRUE(opened_urls.empty());
    QTest::mouseClick(publisher, Qt::LeftButton);
    EXPECT_EQ(opened_urls, std::vector<QString>{"https://tavimor.org"});
}

TEST_F(MainWindowTest, FooterStaysVisibleAtMinimumSize) {
    window->show();
    window->resize(700, 480);
    QApplication::processEvents();
    EXPECT_EQ(window->size(), QSize(700, 480));
    auto* about = find<QLabel>("lbl_about");
    QRect in_window(about->mapTo(window.get(), QPoint(0, 0)), about->size());
    EXPECT_TRUE(window->rect().contains(in_window)) << in_window.y() << " " << in_window.height();
}

TEST_F(MainWindowTest, LaunchAppendsExactlyOneUsageRow) {
    std::string stamp = local_timestamp(clock.now());
    std::string host = current_host_user().first;
    std::string expected = "Timestamp,Hostname,Username\r\n" + stamp + "," + host + ",tester\r\n";
    EXPECT_EQ(read_file(home_dir / "ad_manager_usage_fallback.csv"), expected);
    // A second start appends one more row and no second header.
    TearDown();
    start_app();
    EXPECT_EQ(read_file(home_dir / "ad_manager_usage_fallback.csv"), expected + stamp + "," + host + ",tester\r\n");
}
