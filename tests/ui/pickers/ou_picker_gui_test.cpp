// The OU tree picker against the test domain controller.
#include <QLineEdit>

#include "directory/directory_connection.h"
#include "support/panel_fixture.h"
#include "support/picker_support.h"
#include "ui/pickers/pickers.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// A DN lists its deepest part first, so putting one component in front of ALPHA names an OU
// directly below it.
const std::string DEEP = "OU=Deep," + ALPHA;

// Each test gets a fresh fixture, so field and pickers start over every time. The tests change the
// policy and settings after pickers is built and expect the next browse call to follow them.
class OuPickerTest : public PanelTest {
protected:
    QLineEdit field;
    Pickers pickers{&window, dialogs, connector, policy};

    void SetUp() override {
        PanelTest::SetUp();
        // Gives the field a known text, so a cancelled picker can be told from one that wrote
        // something, even an empty text.
        field.setText("unchanged");
    }
    static QTreeWidget* tree(QDialog* w) { return w->findChild<QTreeWidget*>("tree_ous"); }
    static QStringList top_labels(QTreeWidget* t) {
        QStringList out;
        for (int i = 0; i < t->topLevelItemCount(); ++i) out << t->topLevelItem(i)->text(0);
        return out;
    }
    static QStringList child_labels(QTreeWidgetItem* item) {
        QStringList out;
        for (int i = 0; i < item->childCount(); ++i) out << item->child(i)->text(0);
        return out;
    }
    // Walks the whole tree, collapsed branches too, and adds 1 for each match. It ignores case,
    // unlike node_with_dn, which also stops at the first match and so could not show a duplicate.
    static int nodes_with_dn(QTreeWidget* t, const std::string& dn) {
        int n = 0;
        for (QTreeWidgetItemIterator it(t); *it; ++it)
            n += (*it)->data(0, Qt::UserRole).toString().compare(QString::fromStdString(dn), Qt::CaseInsensitive) == 0;
        return n;
    }
};

}  // namespace

// Passing false asks for a computer destination, whose roots must come from the computer list, in
// its order. The user rule is switched off, so it cannot be their source.
TEST_F(OuPickerTest, ComputerRestrictionGivesTheAllowedRoots) {
    policy.restrictions().computer_restriction_enabled = true;
    policy.restrictions().computer_allowed_ous = {OuRef(ALPHA, "Alpha label"),
                                                  OuRef("OU=Staff," + BASE, "Staff label")};
    policy.restrictions().user_restriction_enabled = false;
    pickers.browse_destination_ou(&field, false);
    QDialog* w = open_picker();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), "Select Destination OU");
    EXPECT_EQ(w->size(), QSize(460, 460));
    QTreeWidget* t = tree(w);
    EXPECT_TRUE(t->isHeaderHidden());
    EXPECT_EQ(top_labels(t), QStringList({"Alpha label", "Staff label"}));
    EXPECT_TRUE(t->topLevelItem(0)->isExpanded());
    EXPECT_TRUE(t->topLevelItem(1)->isExpanded());
    // Roots carry the label given in the policy, while the OUs below them show their plain
    // directory name: "Deep" for the DN that starts with OU=Deep.
    EXPECT_EQ(child_labels(t->topLevelItem(0)), QStringList({"Deep"}));
    EXPECT_EQ(child_labels(t->topLevelItem(1)), QStringList({"Sales"}));
    screenshot(w, "ou_tree_restricted");

    // Select with nothing selected keeps the picker open.
    press(w, "btn_select");
    EXPECT_TRUE(w->isVisible());
    t->setCurrentItem(t->topLevelItem(0)->child(0));
    press(w, "btn_select");
    // The field gets the full DN, not the label shown in the tree.
    EXPECT_EQ(field.text().toStdString(), DEEP);
    EXPECT_FALSE(w->isVisible());
}

// Both restrictions are on with different lists, so a "Staff" root would show that the computer
// list had been used for a user destination.
TEST_F(OuPickerTest, UserRestrictionServesBothUserDestinations) {
    policy.restrictions().user_restriction_enabled = true;
    policy.restrictions().user_allowed_ous = {OuRef(PICKERS, "P"), OuRef(ALPHA, "A")};  // nested in one another
    policy.restrictions().computer_restriction_enabled = true;
    policy.restrictions().computer_allowed_ous = {OuRef("OU=Staff," + BASE, "Staff")};
    for (int which = 0; which < 2; ++which) {
        if (which == 0) pickers.browse_destination_ou(&field, true);
        else pickers.browse_destination_ou(&field, true);
        QDialog* w = open_picker();
        ASSERT_NE(w, nullptr);
        QTreeWidget* t = tree(w);
        EXPECT_EQ(top_labels(t), QStringList({"P", "A"}));
        // ALPHA lies below PICKERS and is also a root of its own. It must appear once, as the root
        // "A" with its child Deep, and be left out below "P", although "P" comes first in the
        // list.
        EXPECT_EQ(nodes_with_dn(t, ALPHA), 1);
        EXPECT_EQ(child_labels(t->topLevelItem(1)), QStringList({"Deep"}));
        EXPECT_FALSE(child_labels(t->topLevelItem(0)).contains("Alpha"));
        press(w, "btn_cancel");
        EXPECT_EQ(field.text(), "unchanged");
        // Deletes the closed picker now, so the next pass finds only the one it opens.
        flush_closed_windows();
    }
}

// The expected order is read from the directory at run time, because LDAP promises no order for
// search results. The picker must keep that order and not sort the names.
TEST_F(OuPickerTest, SiblingsInDirectoryOrderAndRootInOtherCase) {
    // The order the directory returns the OUs below OU=Pickers.
    auto conn = connector.open(Security::Plain);
    ASSERT_NE(conn, nullptr);
    conn->search(PICKERS, "(objectClass=organizationalUnit)", {"ou"}, std::nullopt);
    QStringList directory_order;
    // Drops the root and the grandchild, which leaves the direct children. The label is cut from
    // the DN: "OU=X,DC=example,DC=com" gives "OU=X" up to the first comma, and mid(3) leaves "X".
    for (const auto& e : conn->entries())
        if (e.dn() != PICKERS && e.dn() != DEEP)
            directory_order << QString::fromStdString(e.dn()).section(',', 0, 0).mid(3);
    conn.reset();
    // With fewer than two siblings the order check below would prove nothing.
    ASSERT_EQ(directory_order.size(), 2);

    // The root is spelled in another case than the directory uses. The children must still be
    // attached to it, and its label stays as given.
    pickers.browse_ou(&field, {OuRef("ou=PICKERS,dc=EXAMPLE,dc=com", "typed")});
    QDialog* w = open_picker();
    ASSERT_NE(w, nullptr);
    QTreeWidget* t = tree(w);
    EXPECT_EQ(top_labels(t), QStringList({"typed"}));
    EXPECT_EQ(child_labels(t->topLevelItem(0)), directory_order);
    QTreeWidgetItem* alpha = node_with_dn(t, QString::fromStdString(ALPHA));
    ASSERT_NE(alpha, nullptr);
    // Roots open expanded, as the first test checks, but deeper nodes start collapsed. Their
    // children are in the tree all the same.
    EXPECT_FALSE(alpha->isExpanded());
    EXPECT_EQ(child_labels(alpha), QStringList({"Deep"}));
    w->close();  // the title bar: nothing written
    EXPECT_EQ(field.text(), "unchanged");
}

// Without a usable list of allowed OUs the tree has a single root, the Base DN, labelled with the
// DN itself. Both passes must behave alike.
TEST_F(OuPickerTest, DomainScopeRootGivesTheBaseDn) {
    struct Case {
        bool restricted;  // on, but with an empty list: still the domain scope
    } cases[] = {{false}, {true}};
    for (const auto& c : cases) {
        policy.restrictions().computer_restriction_enabled = c.restricted;
        policy.restrictions().computer_allowed_ous.clear();
        settings.base_dn = PICKERS;  // the Base DN field gives it trimmed
        pickers.browse_destination_ou(&field, false);
        QDialog* w = open_picker();
        ASSERT_NE(w, nullptr);
        QTreeWidget* t = tree(w);
        EXPECT_EQ(top_labels(t), QStringList({QString::fromStdString(PICKERS)}));
        // A double click does the work of selecting and pressing Select: it writes the DN and
        // closes the picker, here for a root.
        double_click(t, t->topLevelItem(0));
        EXPECT_EQ(field.text().toStdString(), PICKERS);
        EXPECT_FALSE(w->isVisible());
        flush_closed_windows();
        // Puts the marker text back, so the second pass cannot succeed on what the first one
        // wrote.
        field.setText("unchanged");
    }
}

// With no field to fill, the choice reaches the caller through the callback alone. The first pass
// picks the root and the second a nested OU, since their labels come from different places.
TEST_F(OuPickerTest, CallbackGetsDnAndLabel) {
    std::vector<std::pair<QString, QString>> picked;
    auto cb = [&](const QString& dn, const QString& label) { picked.emplace_back(dn, label); };
    for (const std::string& dn : {BASE, DEEP}) {
        pickers.browse_ou(nullptr, {OuRef(BASE, BASE)}, cb);
        QDialog* w = open_picker();
        ASSERT_NE(w, nullptr);
        QTreeWidget* t = tree(w);
        // Cancel is tried in the first pass only, while picked is still empty and a stray callback
        // would show.
        if (dn == BASE) {
            screenshot(w, "ou_tree_domain");
            press(w, "btn_cancel");  // no callback
            EXPECT_TRUE(picked.empty());
            flush_closed_windows();
            pickers.browse_ou(nullptr, {OuRef(BASE, BASE)}, cb);
            // The flush deleted the cancelled window, so both pointers must be fetched again
            // before use.
            w = open_picker();
            t = tree(w);
        }
        QTreeWidgetItem* item = node_with_dn(t, QString::fromStdString(dn));
        ASSERT_NE(item, nullptr) << dn;
        t->setCurrentItem(item);
        press(w, "btn_select");
        flush_closed_windows();
    }
    ASSERT_EQ(picked.size(), 2u);
    // A root hands back the label it was given, here the DN; the nested OU hands back its plain
    // name.
    EXPECT_EQ(picked[0], std::make_pair(QString::fromStdString(BASE), QString::fromStdString(BASE)));
    EXPECT_EQ(picked[1], std::make_pair(QString::fromStdString(DEEP), QString("Deep")));
}

// The three cases share one fixture, so each one first undoes what the case before it left behind
// in the settings, the boxes or the open windows.
TEST_F(OuPickerTest, FailuresOpenNothing) {
    // No Base DN: the warning, no connection and no picker.
    settings.base_dn = "";  // a Base DN field of spaces only
    pickers.browse_destination_ou(&field, true);
    EXPECT_EQ(open_picker(), nullptr);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().kind, "warning");
    EXPECT_EQ(dialogs.last().text, "Enter a Base DN first.");

    // A root that no longer exists contributes nothing; the root itself is still offered.
    settings = dc_settings();
    dialogs.boxes.clear();
    pickers.browse_ou(&field, {OuRef("OU=Gone," + BASE, "Gone")});
    ASSERT_NE(open_picker(), nullptr);
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(top_labels(tree(open_picker())), QStringList({"Gone"}));
    // This picker has to be gone before the next case, which expects open_picker to find nothing.
    open_picker()->close();
    flush_closed_windows();

    // A bad password: the connection's own box.
    settings.password = "wrong";
    // The settings were restored above, so the Base DN check passes and only the password can stop
    // the picker.
    pickers.browse_destination_ou(&field, false);
    EXPECT_EQ(open_picker(), nullptr);
    EXPECT_EQ(dialogs.last().title, "Connection Failed");
}
