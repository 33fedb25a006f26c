// The workstation picker, single and bulk mode, against the test domain controller.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "support/panel_fixture.h"
#include "support/picker_support.h"
#include "ui/pickers/pickers.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

class WorkstationPickerTest : public PanelTest {
protected:
    QLineEdit field;
    QPlainTextEdit box;
    Pickers pickers{&window, dialogs, connector, policy};

    void SetUp() override {
        PanelTest::SetUp();
        field.setText("unchanged");
    }
    QDialog* open(bool bulk) {
        if (bulk) pickers.browse_workstations_into(&box);
        else pickers.browse_workstation(&field);
        return open_picker();
    }
    static QListView* list(QDialog* w) { return w->findChild<QListView*>("lst_workstations"); }
    static QLineEdit* filter(QDialog* w) { return w->findChild<QLineEdit*>("txt_filter"); }
};

QStringList names_of(const QStringList& lines) {
    QStringList names;
    for (const auto& l : lines) names << l.section(QString::fromUtf8("   \u2014   "), 0, 0);
    return names;
}

}  // namespace

TEST_F(WorkstationPickerTest, ListsWorkstationsOnlyInNameOrder) {
    QDialog* w = open(false);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), "Select Workstation");
    EXPECT_EQ(w->size(), QSize(420, 420));
    EXPECT_EQ(w->findChild<QLabel*>("lbl_hint"), nullptr);
    EXPECT_EQ(list(w)->selectionMode(), QAbstractItemView::SingleSelection);
    const QStringList lines = lines_of(list(w));
    EXPECT_TRUE(lines.contains(QString::fromUtf8("PKWS-A   \u2014   Windows 11 Pro")));
    EXPECT_TRUE(lines.contains(QString::fromUtf8("PKWS-C   \u2014   Unknown OS")));
    EXPECT_TRUE(lines.contains(QString::fromUtf8("PC50   \u2014   Windows 11 Enterprise")));
    const QStringList names = names_of(lines);
    for (const char* excluded : {"PKSRV-1", "SRV01", "DC1"})  // servers; the DC reports "Samba" as its OS
        EXPECT_FALSE(names.contains(excluded)) << excluded;
    QStringList sorted = names;
    std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.toLower() < b.toLower(); });
    EXPECT_EQ(names, sorted);
    screenshot(w, "workstations_single");

    struct Case {
        const char* text;
        QStringList must;
        QStringList must_not;
    } cases[] = {
        {"pro", {"PKWS-A", "PC99", "PC02"}, {"PKWS-b", "PKWS-C", "PC01"}},
        {" pkws", {}, {"PKWS-A", "PKWS-b", "PKWS-C"}},
        {"pkws-", {"PKWS-A", "PKWS-b", "PKWS-C"}, {"PC01"}},
    };
    for (const auto& c : cases) {
        filter(w)->setText(c.text);
        const QStringList shown = lines_of(list(w));
        for (const auto& line : shown)
            EXPECT_TRUE(line.toLower().contains(QString(c.text).toLower())) << line.toStdString();
        for (const auto& n : c.must) EXPECT_TRUE(names_of(shown).contains(n)) << c.text << " " << n.toStdString();
        for (const auto& n : c.must_not) EXPECT_FALSE(names_of(shown).contains(n)) << c.text << " " << n.toStdString();
    }
    filter(w)->clear();
    EXPECT_EQ(lines_of(list(w)), lines);

    // Select with nothing selected does nothing; a selection writes only the name.
    press(w, "btn_select");
    EXPECT_TRUE(w->isVisible());
    filter(w)->setText("pkws-a");
    set_current_row(list(w), 0);
    press(w, "btn_select");
    EXPECT_EQ(field.text(), "PKWS-A");
    EXPECT_FALSE(w->isVisible());
}

TEST_F(WorkstationPickerTest, CancelLeavesTheField) {
    QDialog* w = open(false);
    set_current_row(list(w), 0);
    press(w, "btn_cancel");
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(field.text(), "unchanged");
}

TEST_F(WorkstationPickerTest, BulkAddSkipsListedNames) {
    struct Case {
        const char* box;
        const char* after;
        const char* title;
    } cases[] = {
        {"", "PKWS-A\nPKWS-b\nPKWS-C", "Select Workstation(s)  (3 added)"},
        {"PKWS-b", "PKWS-b\nPKWS-A\nPKWS-C", "Select Workstation(s)  (2 added)"},
        {"PKWS-A$\n PKWS-C \n", "PKWS-A$\n PKWS-C \n\nPKWS-b", "Select Workstation(s)  (1 added)"},
    };
    for (const auto& c : cases) {
        box.setPlainText(c.box);
        QDialog* w = open(true);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->windowTitle(), "Select Workstation(s)");
        EXPECT_EQ(w->size(), QSize(420, 460));
        EXPECT_EQ(w->findChild<QLabel*>("lbl_hint")->text(), "Ctrl/Shift-click to select multiple, then Add to List.");
        press(w, "btn_add_to_list");  // nothing selected: nothing happens
        EXPECT_EQ(box.toPlainText(), c.box);
        filter(w)->setText("PKWS-");
        select_lines(list(w), {"PKWS-"});
        ASSERT_EQ(selected_count(list(w)), 3);
        if (QString(c.box).isEmpty()) screenshot(w, "workstations_bulk");
        press(w, "btn_add_to_list");
        EXPECT_EQ(box.toPlainText(), c.after) << c.box;
        EXPECT_EQ(w->windowTitle(), c.title);
        // Again with the same selection: nothing more, the title stays.
        press(w, "btn_add_to_list");
        EXPECT_EQ(box.toPlainText(), c.after);
        EXPECT_EQ(w->windowTitle(), c.title);
        EXPECT_EQ(selected_count(list(w)), 3);
        press(w, "btn_done");
        EXPECT_FALSE(w->isVisible());
        flush_closed_windows();
    }
}

TEST_F(WorkstationPickerTest, BulkDoubleClickAdds) {
    box.setPlainText("PC01");
    QDialog* w = open(true);
    filter(w)->setText("PKWS-C");
    double_click(list(w), 0);
    EXPECT_EQ(box.toPlainText(), "PC01\nPKWS-C");
    EXPECT_EQ(w->windowTitle(), "Select Workstation(s)  (1 added)");
    press(w, "btn_cancel");
    EXPECT_EQ(box.toPlainText(), "PC01\nPKWS-C");  // what was added stays
}

TEST_F(WorkstationPickerTest, NoConnectionNoPicker) {
    settings.server.clear();
    pickers.browse_workstations_into(&box);
    EXPECT_EQ(open_picker(), nullptr);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().title, "Error");
}
