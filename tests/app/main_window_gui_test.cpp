/*
 * Starts the application's main window under a GUI fixture and checks what a user sees and what a
 * launch writes to disk. MainWindowTest looks at one window: its texts, sizes, footer and usage
 * log. LazyPagesTest adds a second window whose pages are all built at once and treats it as the
 * reference, so that images, widget lists and Tab key order taken from the window under test must
 * match it. Both fixtures set LOGNAME before start_app(), because a launch records the user name.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QIcon>
#include <QImage>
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
        // This has to come before start_app(): the usage row written at launch carries this name,
        // and LaunchAppendsExactlyOneUsageRow expects it. The last argument replaces a value
        // already in the environment.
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
        // The label's text alone is not enough. The buddy link must lead to the field with this
        // object name, which fails if two labels are swapped.
        bool found = false;
        for (auto* label : window->findChildren<QLabel*>())
            if (label->text() == label_text && label->buddy() && label->buddy()->objectName() == name) found = true;
        EXPECT_TRUE(found) << label_text;
    }

    ASSERT_EQ(find<QTabWidget>("notebook")->count(), 4);
    // tabText() returns the raw text, so the ampersand appears doubled here. Qt shows "&&" as one
    // "&", while a single one would mark a shortcut letter.
    const char* titles[] = {" User && Group ", " Computer ", " Helpdesk ", " Settings "};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(find<QTabWidget>("notebook")->tabText(i), titles[i]);
}

TEST_F(MainWindowTest, FooterLinksOpenPublisherAddress) {
    auto* publisher = find<QLabel>("lbl_publisher");
    EXPECT_EQ(publisher->text(), "Tavimor by https://tavimor.org");
    EXPECT_TRUE(publisher->font().underline());
    EXPECT_EQ(find<QLabel>("lbl_about")->text(), "About / Verify Integrity");
    // The right click goes first, while the list is still empty, so an address opened by the wrong
    // button cannot be mistaken for the one the left click opens.
    QTest::mouseClick(publisher, Qt::RightButton);
    EXPECT_TRUE(opened_urls.empty());
    QTest::mouseClick(publisher, Qt::LeftButton);
    EXPECT_EQ(opened_urls, std::vector<QString>{"https://tavimor.org"});
}

TEST_F(MainWindowTest, FooterStaysVisibleAtMinimumSize) {
    window->show();
    window->resize(700, 480);
    // Lets the layout settle at the new size before any geometry is read.
    QApplication::processEvents();
    // If the contents needed more room than 700 by 480, the window would not have taken this size
    // and the check below would prove nothing.
    EXPECT_EQ(window->size(), QSize(700, 480));
    auto* about = find<QLabel>("lbl_about");
    // The label's position is relative to its parent, so its corner is mapped to window
    // coordinates before it is compared with the window's rectangle.
    QRect in_window(about->mapTo(window.get(), QPoint(0, 0)), about->size());
    EXPECT_TRUE(window->rect().contains(in_window)) << in_window.y() << " " << in_window.height();
}

TEST_F(MainWindowTest, LaunchAppendsExactlyOneUsageRow) {
    // Both rows are expected with this one stamp, so the fixture's clock must not advance between
    // the two starts.
    std::string stamp = local_timestamp(clock.now());
    std::string host = current_host_user().first;
    std::string expected = "Timestamp,Hostname,Username\r\n" + stamp + "," + host + ",tester\r\n";
    EXPECT_EQ(read_file(home_dir / "ad_manager_usage_fallback.csv"), expected);
    // A second start appends one more row and no second header.
    TearDown();
    // The first row must still be in the file, so the home directory has to outlive the TearDown()
    // call above. The fixture's own TearDown() at the end of the test then pairs with this second
    // start.
    start_app();
    EXPECT_EQ(read_file(home_dir / "ad_manager_usage_fallback.csv"), expected + stamp + "," + host + ",tester\r\n");
}

namespace {

// The tabs' pages, built when first selected, beside the same window with
// every page built at once (as the tests and a screen reader have it).
class LazyPagesTest : public GuiTest {
protected:
    void SetUp() override {
        setenv("LOGNAME", "tester", 1);
        // A steady text cursor: the two windows are grabbed one after the other.
        flash_time = QApplication::cursorFlashTime();
        // This setting belongs to the whole application, not to one window, which is why the old
        // value is kept and put back in TearDown().
        QApplication::setCursorFlashTime(0);
        // Must be set before start_app(), or the window under test would no longer start with
        // unbuilt pages.
        build_every_page = false;
        start_app();
        // The same start, with local logs only as the first one chose.
        dialogs.paths.push_front("");
        eager_window = std::make_unique<QMainWindow>();
        // The reference shares the fixture's dialogs, clock and paths, so both windows start from
        // the same state. Its address opener does nothing.
        eager_app = std::make_unique<ADManagerApp>(
            eager_window.get(), AppServices{&dialogs, &clock, test_paths(), [](const QString&) {}, {}});
        eager_app->build_every_page();
        // Drops the message boxes recorded during the two starts, so a test begins with an empty
        // list.
        dialogs.boxes.clear();
        for (QMainWindow* w : {window.get(), eager_window.get()}) {
            w->show();
            w->move(0, 0);
        }
        QApplication::processEvents();
    }
    void TearDown() override {
        // The application object holds a plain pointer to its window and to the fixture's dialogs
        // and clock. It therefore goes first, then the window, and the base fixture last.
        eager_app.reset();
        eager_window.reset();
        QApplication::setCursorFlashTime(flash_time);
        GuiTest::TearDown();
    }

    // What `w` shows as the window in front, which draws its keyboard focus.
    static QImage as_shown(QMainWindow* w) {
        w->activateWindow();
        // EXPECT rather than ASSERT, because an ASSERT can only be used in a function that returns
        // void. On a timeout the image is still taken and the test is marked as failed.
        EXPECT_TRUE(QTest::qWaitForWindowActive(w));
        return w->grab().toImage();
    }

    // Every widget below `root`, in order: its class, object name and text.
    static QStringList tree_of(const QWidget* root) {
        QStringList rows;
        for (const QWidget* w : root->findChildren<QWidget*>()) {
            QString row = QString(w->metaObject()->className()) + " " + w->objectName();
            // Text is added for labels, buttons and line edits. Other widgets are compared by
            // class and object name alone.
            if (auto* label = qobject_cast<const QLabel*>(w)) row += " '" + label->text() + "'";
            if (auto* button = qobject_cast<const QAbstractButton*>(w)) row += " '" + button->text() + "'";
            if (auto* entry = qobject_cast<const QLineEdit*>(w)) row += " '" + entry->text() + "'";
            rows << row;
        }
        return rows;
    }

    // The widgets the Tab key goes through, in order, from the window's start.
    static QStringList keyboard_order(QMainWindow* root) {
        QStringList order;
        QWidget* w = root;
        do {
            // isVisibleTo() asks whether the widget would show if `root` did, so widgets on
            // unselected tabs are left out. The focus policy is a set of bits, hence the mask
            // instead of a comparison.
            if (w != root && w->isVisibleTo(root) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
                order << QString(w->metaObject()->className()) + " " + w->objectName();
            // The focus chain is a ring, so the walk ends when it comes back to `root`.
            w = w->nextInFocusChain();
        } while (w && w != root);
        return order;
    }

    std::unique_ptr<QMainWindow> eager_window;
    std::unique_ptr<ADManagerApp> eager_app;
    int flash_time = 0;
};

}  // namespace

TEST_F(LazyPagesTest, OnlyTheFirstTabsPageIsBuiltAtStart) {
    auto* notebook = find<QTabWidget>("notebook");
    ASSERT_EQ(notebook->count(), 4);
    EXPECT_EQ(notebook->currentIndex(), 0);
    EXPECT_FALSE(tree_of(find("tab_user_group")).isEmpty());
    // These two pages exist from the start as empty widgets under their final names. Settings
    // differs: until it is selected, no widget has its name.
    EXPECT_TRUE(find("tab_computer")->findChildren<QWidget*>().isEmpty());
    EXPECT_TRUE(find("tab_helpdesk")->findChildren<QWidget*>().isEmpty());
    EXPECT_TRUE(window->findChildren<QWidget*>("tab_settings").isEmpty());
    // What the window shows is the same.
    EXPECT_EQ(as_shown(window.get()), as_shown(eager_window.get()));
    EXPECT_EQ(keyboard_order(window.get()), keyboard_order(eager_window.get()));
}

TEST_F(LazyPagesTest, SelectingATabBuildsTheSamePageAsBuildingEveryPage) {
    auto* notebook = find<QTabWidget>("notebook");
    auto* eager_notebook = eager_window->findChild<QTabWidget*>("notebook");
    // Settings first: its page takes the place of the one that stood in for it.
    for (int index : {3, 1, 2, 0, 3}) {
        SCOPED_TRACE(index);
        notebook->setCurrentIndex(index);
        eager_notebook->setCurrentIndex(index);
        QApplication::processEvents();
        EXPECT_EQ(notebook->currentIndex(), index);
        EXPECT_EQ(notebook->currentWidget()->objectName(), eager_notebook->currentWidget()->objectName());
        EXPECT_EQ(notebook->tabText(index), eager_notebook->tabText(index));
        EXPECT_EQ(tree_of(notebook->currentWidget()), tree_of(eager_notebook->currentWidget()));
        EXPECT_EQ(keyboard_order(window.get()), keyboard_order(eager_window.get()));
        EXPECT_EQ(as_shown(window.get()), as_shown(eager_window.get()));
    }
    EXPECT_EQ(notebook->count(), 4);
    // Only the number of widgets is compared for the whole window, since the pages were built in
    // another order than in the reference.
    EXPECT_EQ(tree_of(window.get()).size(), tree_of(eager_window.get()).size());
    // The page found by name must be the very widget the notebook holds at index 3, not a second
    // one left outside it.
    EXPECT_EQ(find("tab_settings"), notebook->widget(3));
}

TEST_F(LazyPagesTest, BuildingEveryPageLeavesTheShownTab) {
    auto* notebook = find<QTabWidget>("notebook");
    // Builds the Helpdesk page and leaves Settings unbuilt, so building the rest has to replace a
    // page while another tab is shown.
    notebook->setCurrentIndex(2);
    app->build_every_page();
    app->build_every_page();  // a second time builds nothing more
    EXPECT_EQ(notebook->currentIndex(), 2);
    EXPECT_EQ(notebook->count(), 4);
    QStringList lazy = tree_of(window.get()), eager = tree_of(eager_window.get());
    // The order of creation differs between the windows, so the rows are sorted and compared as
    // collections. A widget built twice would still show up as an extra row.
    lazy.sort();
    eager.sort();
    EXPECT_EQ(lazy, eager);
}
