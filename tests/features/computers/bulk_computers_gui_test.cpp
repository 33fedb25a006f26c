/*
 * Drives the bulk computer box and its buttons through the real window, with a live directory
 * behind it, and compares three views of the outcome: the boxes and results windows the user sees,
 * the objects in the directory, and the rows in the action log. A test fills the box, queues the
 * dialog answers or file paths, clicks, and then reads what was recorded; the queues must be
 * filled before the click, because the dialogs take their answers from them. Where it matters
 * whether a connection was made, or that one breaks, txt_server is pointed at a LoopbackRelay
 * first.
 */
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRegularExpression>

#include "directory/resolvers.h"
#include "features/computers/computer_support.h"
#include "support/loopback_relay.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// Adds access to the bulk box and a directory for import files. GoogleTest builds a new fixture
// for each test, so neither box text nor files carry over from one test to the next.
class BulkComputersTest : public ComputerGuiTest {
protected:
    void set_box(const QString& text) { find<QPlainTextEdit>("txt_bulk_computers")->setPlainText(text); }
    QString box() const { return find<QPlainTextEdit>("txt_bulk_computers")->toPlainText(); }
    // The file is written below the fixture's directory and its path comes back as a QString,
    // ready to be queued in dialogs.paths as the choice made in the file dialog.
    QString import_file(const std::string& name, const std::string& content) {
        const auto path = files / name;
        write_file(path, content);
        return QString::fromStdString(path.string());
    }
    TempDir files;
};

}  // namespace

TEST_F(BulkComputersTest, BoxListAndClear) {
    set_box("PC01$\n pc02 \n\nPC01\npc01");
    // Spaces and a trailing dollar are removed before duplicates are looked for, so the second
    // PC01 falls to "PC01$". The comparison is case-sensitive: pc01 stays beside PC01. Blank lines
    // give no entry.
    EXPECT_EQ(parse_bulk_computer_list(find<QPlainTextEdit>("txt_bulk_computers")->toPlainText()),
              (QStringList{"PC01", "pc02", "pc01"}));
    EXPECT_EQ(box(), "PC01$\n pc02 \n\nPC01\npc01");  // reading leaves the box as it is
    click("btn_clear_bulk_list");
    EXPECT_EQ(box(), "");
    EXPECT_TRUE(parse_bulk_computer_list(find<QPlainTextEdit>("txt_bulk_computers")->toPlainText()).isEmpty());
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(BulkComputersTest, ImportMergesAndCounts) {
    // "Imported" counts the names read from the file, the total counts the lines in the box
    // afterwards. File names are checked against the box but not against each other: PC09 twice
    // joins PC01 as 2 imported, 3 total, while PC02, already in the box, is counted as imported
    // but not added, so PC01 and PC02 plus PC02 and PC03 also make 3.
    struct Case {
        const char* what;
        QString before;
        // The extension decides the reading, whatever its case. A CSV gives its first column
        // without the header, a byte order mark is dropped, a semicolon does not split and a
        // quoted comma stays in the name. In a .txt file every line is one name, even a header,
        // and "PC04$,2" keeps its dollar because that is not at the end.
        std::string file, content;
        QString after;
        QString message;
    } cases[] = {
        {"PC09 twice", "PC01", "list.txt", "PC09\nPC09\n", "PC01\nPC09\nPC09", "Imported 2 name(s) (3 total in list)."},
        {"box cleaned", "PC01$\n\n PC02\nPC01", "more.csv", "Hostname,Room\nPC02,1\nPC03,2\n", "PC01\nPC02\nPC03",
         "Imported 2 name(s) (3 total in list)."},
        {"upper-case CSV with BOM", "", "LIST.CSV",
         "\xEF\xBB\xBF"
         "Name\nPC07;Room 3\n\"PC,8\",x\n",
         "PC07;Room 3\nPC,8", "Imported 2 name(s) (2 total in list)."},
        {"text with commas", "A", "rooms.txt", "Computer Name,Room\nPC04$,2\n", "A\nComputer Name,Room\nPC04$,2",
         "Imported 2 name(s) (3 total in list)."},
    };
    for (const auto& c : cases) {
        set_box(c.before);
        dialogs.boxes.clear();
        dialogs.paths = {import_file(c.file, c.content)};
        click("btn_import_bulk_list");
        // The file dialog is recorded as a box too, so a finished import gives two: the dialog and
        // then the report.
        ASSERT_EQ(dialogs.boxes.size(), 2u) << c.what;
        EXPECT_EQ(dialogs.boxes[0].kind, "open_file");
        EXPECT_EQ(dialogs.boxes[0].title, "Import Computer List");
        EXPECT_EQ(dialogs.last().kind, "info");
        EXPECT_EQ(dialogs.last().title, "Import");
        EXPECT_EQ(dialogs.last().text, c.message) << c.what;
        EXPECT_EQ(box(), c.after) << c.what;
    }
    // The duplicate of the file is processed once.
    set_box("PC01\nPC09\nPC09");
    EXPECT_EQ(parse_bulk_computer_list(find<QPlainTextEdit>("txt_bulk_computers")->toPlainText()),
              (QStringList{"PC01", "PC09"}));
    // An import only edits the box; no computer is touched, so no action is logged.
    expect_rows({});
}

TEST_F(BulkComputersTest, ImportFailuresLeaveTheBoxAlone) {
    // The dollar, the blank line and the duplicate are there on purpose: a successful import would
    // rewrite this text in cleaned form, so finding it unchanged shows that the box was not
    // written at all.
    const QString before = "PC01$\n\nPC01";
    // Three files cannot be read and give an error; two can be read but hold no name and give only
    // an info box. In latin1.txt the byte FC cannot occur in UTF-8, open.csv never closes its
    // quote, and header.csv has one data row whose first cell is empty.
    struct Case {
        QString path;
        const char* kind;
        const char* title;
        const char* text_part;
    } cases[] = {
        {QString::fromStdString((files / "missing.csv").string()), "error", "Import Error", "Could not open"},
        {import_file("latin1.txt", "B\xFCro\n"), "error", "Import Error", "is not UTF-8 text"},
        {import_file("open.csv", "PC01\n\"PC02\n"), "error", "Import Error", "Malformed CSV"},
        {import_file("empty.txt", "\n  \n"), "info", "Import", "No computer names found in that file."},
        {import_file("header.csv", "hostname,room\n,x\n"), "info", "Import", "No computer names found in that file."},
    };
    for (const auto& c : cases) {
        set_box(before);
        dialogs.boxes.clear();
        dialogs.paths = {c.path};
        click("btn_import_bulk_list");
        ASSERT_EQ(dialogs.boxes.size(), 2u) << c.text_part;
        EXPECT_EQ(dialogs.last().kind, c.kind);
        EXPECT_EQ(dialogs.last().title, c.title);
        EXPECT_TRUE(dialogs.last().text.contains(c.text_part)) << dialogs.last().text.toStdString();
        EXPECT_EQ(box(), before);
    }
    // Cancel: nothing at all.
    dialogs.boxes.clear();
    dialogs.paths = {""};
    click("btn_import_bulk_list");
    // The one box is the file dialog itself; no report follows it.
    EXPECT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(box(), before);
}

TEST_F(BulkComputersTest, WarningsAndDeclinedConfirmationsTouchNothing) {
    // The relay counts the connections made through it. The count of 0 at the end shows that both
    // the warnings and the questions come before any connection.
    LoopbackRelay proxy(DcEnv::get().host, 389, cut_chunks_above(4000));
    find<QLineEdit>("txt_server")->setText(QString::fromStdString(proxy.address()));
    // There is text here but no name: a blank line, and a dollar with nothing left once it is
    // removed. The destination is valid, so only the list can cause the first two warnings.
    set_box(" \n$\n");
    find<QLineEdit>("txt_dest_ou")->setText(QString::fromStdString(LAB));
    click("btn_bulk_move_computers");
    click("btn_bulk_delete_computers");
    set_box("PC01");
    // Now the list has a name and the destination is only spaces, which counts as empty.
    find<QLineEdit>("txt_dest_ou")->setText("  ");
    click("btn_bulk_move_computers");
    ASSERT_EQ(dialogs.boxes.size(), 3u);
    EXPECT_EQ(dialogs.boxes[0].text, "The bulk computer list is empty.");
    EXPECT_EQ(dialogs.boxes[1].text, "The bulk computer list is empty.");
    EXPECT_EQ(dialogs.boxes[2].text, "Enter or browse to a Destination OU first.");
    for (const auto& b : dialogs.boxes) {
        EXPECT_EQ(b.kind, "warning");
        EXPECT_EQ(b.title, "Warning");
    }

    const auto pc = new_computer();
    // Three lines, two names: the last differs from the first only by its dollar. PC-MISSING is
    // counted in the questions because the directory has not been asked yet.
    set_box(pc.name + "\nPC-MISSING\n" + pc.name + "$");
    // The spaces around the destination must be gone in the question's text.
    find<QLineEdit>("txt_dest_ou")->setText(" " + QString::fromStdString(LAB) + " ");
    dialogs.boxes.clear();
    dialogs.answers = {false, false};
    click("btn_bulk_move_computers");
    click("btn_bulk_delete_computers");
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[0].title, "Confirm Bulk Move");
    EXPECT_EQ(dialogs.boxes[0].text, "Move 2 computer(s) to:\n" + QString::fromStdString(LAB) + "\n\nContinue?");
    EXPECT_EQ(dialogs.boxes[1].title, "Confirm Bulk Delete");
    EXPECT_EQ(dialogs.boxes[1].text, "Permanently delete 2 computer object(s)?\n\nThis cannot be undone.");
    EXPECT_EQ(box(), pc.name + "\nPC-MISSING\n" + pc.name + "$");
    EXPECT_TRUE(exists(pc.dn));
    // new_computer and exists do not go through the relay, otherwise this could not be 0.
    EXPECT_EQ(proxy.accepted_connections(), 0);
    EXPECT_TRUE(results_windows().empty());
    expect_rows({});
}

TEST_F(BulkComputersTest, BulkMoveMixedResults) {
    const auto a = new_computer();
    // The second computer lies in another OU; with no restriction set, one run can gather
    // computers from different places.
    const auto b = new_computer(4096, "OU=Branch,DC=example,DC=com");
    // Four lines give three names, since the first and the last are the same computer. Results and
    // log rows follow the order of first appearance.
    set_box(a.name + "$\nPC-NOT-THERE\n" + b.name + "\n" + a.name);
    const QString lab = QString::fromStdString(LAB);
    find<QLineEdit>("txt_dest_ou")->setText(lab);
    dialogs.answers = {true};
    click("btn_bulk_move_computers");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Move 3 computer(s) to:\n" + lab + "\n\nContinue?");
    EXPECT_TRUE(exists("CN=" + a.name.toStdString() + "," + LAB));
    EXPECT_TRUE(exists("CN=" + b.name.toStdString() + "," + LAB));

    const auto windows = results_windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]->windowTitle(), "Bulk Move Results");
    // The unknown name counts in the total but not as a success, hence 2/3, and the names after it
    // are still worked on.
    EXPECT_EQ(results_text(windows[0]),
              "2/3 succeeded\n\n" + a.name + ": MOVED\nPC-NOT-THERE: NOT FOUND\n" + b.name + ": MOVED\n");
    expect_rows({{"Bulk Move Computer", a.name + " -> " + lab, "MOVED"},
                 {"Bulk Move Computer", "PC-NOT-THERE -> " + lab, "NOT FOUND"},
                 {"Bulk Move Computer", b.name + " -> " + lab, "MOVED"}});
}

TEST_F(BulkComputersTest, BulkMoveRefusedByTheDirectory) {
    const auto a = new_computer();
    // The parent OU exists but OU=Missing below it does not, so the computer is found and it is
    // the directory that refuses the move.
    const QString dest = "OU=Missing," + QString::fromStdString(FLEET);
    set_box(a.name);
    find<QLineEdit>("txt_dest_ou")->setText(dest);
    dialogs.answers = {true};
    click("btn_bulk_move_computers");
    const auto windows = results_windows();
    ASSERT_EQ(windows.size(), 1u);
    const QString text = results_text(windows[0]);
    // The result name and number are the server's choice, so the pattern accepts any. It is not
    // anchored at the end, as more server text may follow.
    ASSERT_TRUE(QRegularExpression("^0/1 succeeded\n\n" + a.name + ": FAILED: \\w+ \\(\\d+\\)").match(text).hasMatch())
        << text.toStdString();
    // Takes what follows the first ": " and drops the final line break. The log row must then hold
    // the same status as the window.
    const QString status = text.mid(text.indexOf(": ") + 2).chopped(1);
    expect_rows({{"Bulk Move Computer", a.name + " -> " + dest, status}});
    EXPECT_TRUE(exists(a.dn));
}

TEST_F(BulkComputersTest, BulkDeleteMixedResults) {
    const auto a = new_computer();
    // The name that fails comes first, which shows that a refused delete does not stop the run.
    set_box("FLEET-PARENT\n" + a.name + "\nPC-NOT-THERE");
    dialogs.answers = {true};
    click("btn_bulk_delete_computers");
    EXPECT_FALSE(exists(a.dn));
    EXPECT_TRUE(exists("CN=FLEET-PARENT," + FLEET));
    const auto windows = results_windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]->windowTitle(), "Bulk Delete Results");
    const QString text = results_text(windows[0]);
    // LDAP result 66 refuses to delete an entry that still has entries below it.
    ASSERT_TRUE(text.startsWith("1/3 succeeded\n\nFLEET-PARENT: FAILED: notAllowedOnNonLeaf (66)"))
        << text.toStdString();
    // Sections count from 0: the first is the "1/3 succeeded" line, the next is blank, and number
    // 2 is FLEET-PARENT's line. Its name is cut off to leave the status the log should hold.
    const QString failed = text.section('\n', 2, 2).mid(QString("FLEET-PARENT: ").size());
    EXPECT_TRUE(text.endsWith("\n" + a.name + ": DELETED\nPC-NOT-THERE: NOT FOUND\n"));
    expect_rows({{"Bulk Delete Computer", "FLEET-PARENT", failed},
                 {"Bulk Delete Computer", a.name, "DELETED"},
                 {"Bulk Delete Computer", "PC-NOT-THERE", "NOT FOUND"}});
}

TEST_F(BulkComputersTest, RestrictionAppliesToTheDestinationAndToWhereEachComputerLies) {
    LoopbackRelay proxy(DcEnv::get().host, 389, cut_chunks_above(4000));
    find<QLineEdit>("txt_server")->setText(QString::fromStdString(proxy.address()));
    // The last two values switch on the restriction for computers and list its allowed OUs.
    restart_with_ou_restrictions({false, {}, true, {OuRef(LAB, "Lab")}});
    const auto a = new_computer(4096, "OU=Branch,DC=example,DC=com");
    set_box(a.name);

    find<QLineEdit>("txt_dest_ou")->setText("OU=Leavers,DC=example,DC=com");
    click("btn_bulk_move_computers");
    // The single box is the refusal, so no question was asked. The computer lies outside Lab as
    // well, but only the destination is named, because its check needs no connection.
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.last().kind, "error");
    EXPECT_EQ(dialogs.last().title, "Not Allowed");
    EXPECT_EQ(dialogs.last().text,
              "Computers can only be moved within one of these OUs (see Settings tab):\n\n  \u2022 Lab (" +
                  QString::fromStdString(LAB) + ")\n\n'OU=Leavers,DC=example,DC=com' is outside those OUs.");
    EXPECT_EQ(proxy.accepted_connections(), 0);
    expect_rows({});

    // Into an allowed OU only from inside the allowed OUs: a computer
    // elsewhere gets its own refused row naming where it lies, and nothing
    // is written for it; the others are moved.
    restart_with_ou_restrictions({false, {}, true, {OuRef(FLEET, "Fleet")}});
    // The allowed OU is now Fleet, and Lab passes as a destination because it lies below it. This
    // computer lies in Fleet itself, so it is the one that may be moved.
    const auto inside = new_computer(4096, FLEET);
    const auto in_computers = new_computer(4096, "CN=Computers,DC=example,DC=com");
    set_box(a.name + "\n" + inside.name + "\nPC-NOT-THERE\n" + in_computers.name);
    const QString lab = QString::fromStdString(LAB);
    find<QLineEdit>("txt_dest_ou")->setText(lab);
    dialogs.boxes.clear();
    dialogs.answers = {true};
    click("btn_bulk_move_computers");
    ASSERT_EQ(dialogs.boxes.size(), 1u);  // the question only
    EXPECT_TRUE(exists(a.dn));
    EXPECT_TRUE(exists(in_computers.dn));
    EXPECT_TRUE(exists("CN=" + inside.name.toStdString() + "," + LAB));
    auto refused = [&](const std::string& dn) {
        return "FAILED: Computers can only be moved within one of these OUs (see Settings tab):\n\n  \u2022 Fleet (" +
               QString::fromStdString(FLEET) + ")\n\n'" + QString::fromStdString(dn) + "' is outside those OUs.";
    };
    ASSERT_EQ(results_windows().size(), 1u);
    // Only one of four succeeds. A refusal contains line breaks of its own, so an entry in this
    // window can take several lines.
    EXPECT_EQ(results_text(results_windows()[0]), "1/4 succeeded\n\n" + a.name + ": " + refused(a.dn) + "\n" +
                                                      inside.name + ": MOVED\nPC-NOT-THERE: NOT FOUND\n" +
                                                      in_computers.name + ": " + refused(in_computers.dn) + "\n");
    // The log writes the refusal's line ends as CR LF, as every line end it stores.
    auto row = [&](const QString& name, QString result) {
        return ActionRow{"Bulk Move Computer", (name + " -> " + lab).toStdString(),
                         result.replace("\n", "\r\n").toStdString()};
    };
    EXPECT_EQ(
        ActionLog::local(home_dir.path()).actions(),
        (std::vector<ActionRow>{row(a.name, refused(a.dn)), row(inside.name, "MOVED"), row("PC-NOT-THERE", "NOT FOUND"),
                                row(in_computers.name, refused(in_computers.dn))}));

    // Bulk delete is not restricted, even with no allowed OU at all.
    find<QListWidget>("lst_computer_ous")->setCurrentRow(0);  // Fleet, removed in the Settings tab
    click("btn_remove_computer_ou");
    const auto b = new_computer(4096, "OU=Branch,DC=example,DC=com");
    set_box(b.name);
    dialogs.answers = {true};
    click("btn_bulk_delete_computers");
    EXPECT_FALSE(exists(b.dn));
    // One window from the move and one from this delete; the refused first click opened none.
    EXPECT_EQ(results_windows().size(), 2u);
}

// When the lookup itself raises (the server went away), the connection is not
// usable any more: the names of that batch and the rest get "ERROR: {e}",
// every name is logged and the results window still opens. The first batch
// of names (a, and names of no computer) is done before the cut.
TEST_F(BulkComputersTest, ClientErrorDuringTheRunMarksTheRemainingNames) {
    LoopbackRelay proxy(DcEnv::get().host, 389, cut_chunks_above(4000));
    find<QLineEdit>("txt_server")->setText(QString::fromStdString(proxy.address()));
    const auto a = new_computer();
    const auto b = new_computer();
    // 6000 characters push the search that carries this name over the relay's limit of 4000, so
    // the relay cuts the connection during that search.
    const QString long_name = QString(6000, 'Z');
    QStringList first_batch{a.name};
    // Fills the batch to exactly NAMES_PER_SEARCH, so that the long name opens the next one. The
    // size is 1 when the loop starts, so the entry at index i is "nx" followed by i.
    while (first_batch.size() < static_cast<qsizetype>(NAMES_PER_SEARCH))
        first_batch << QString("nx%1").arg(
            first_batch.size());  // short, so that the batch's search stays below the cut
    set_box(first_batch.join('\n') + "\n" + long_name + "\n" + b.name);
    const QString lab = QString::fromStdString(LAB);
    find<QLineEdit>("txt_dest_ou")->setText(lab);
    dialogs.answers = {true};
    click("btn_bulk_move_computers");
    EXPECT_EQ(dialogs.boxes.size(), 1u);  // only the confirmation
    EXPECT_TRUE(exists("CN=" + a.name.toStdString() + "," + LAB));
    // This computer exists and could have been moved, but it shares its batch with the long name
    // and so is never looked up successfully.
    EXPECT_TRUE(exists(b.dn));
    const auto windows = results_windows();
    ASSERT_EQ(windows.size(), 1u);
    const QString text = results_text(windows[0]);
    const int total = static_cast<int>(first_batch.size()) + 2;
    ASSERT_TRUE(text.startsWith(QString("1/%1 succeeded\n\n").arg(total) + a.name + ": MOVED\nnx1: NOT FOUND\n"))
        << text.left(200).toStdString();
    // Result lines begin at section 2 and the long name is last but one, so its section equals
    // total: with 52 names it is the 51st, in section 52. The name and ": " are then cut off.
    const QString status = text.section('\n', total, total).mid(long_name.size() + 2);
    EXPECT_TRUE(text.section('\n', total, total).startsWith(long_name + ": ERROR: ")) << status.left(200).toStdString();
    EXPECT_TRUE(status.contains("Can't contact LDAP server")) << status.toStdString();
    // The last name gets the very same error text as the long one.
    EXPECT_TRUE(text.endsWith("\n" + b.name + ": " + status + "\n"));
    std::vector<std::array<QString, 3>> rows{{"Bulk Move Computer", a.name + " -> " + lab, "MOVED"}};
    for (qsizetype i = 1; i < first_batch.size(); ++i)
        rows.push_back({"Bulk Move Computer", first_batch[i] + " -> " + lab, "NOT FOUND"});
    rows.push_back({"Bulk Move Computer", long_name + " -> " + lab, status});
    rows.push_back({"Bulk Move Computer", b.name + " -> " + lab, status});
    expect_rows(rows);
    // After the error the client must also close its side; this would catch a connection left
    // open.
    EXPECT_TRUE(proxy.wait_all_closed());
}
