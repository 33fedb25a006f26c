/*
 * Checks how computer names are read from the bulk box, from text and CSV content and from files
 * on disk, and how imported names join an existing list. Most tests walk a table of inputs and
 * expected lists. The box strips trailing dollars and drops repeats, while the import readers keep
 * both, so one text can give different lists by route. The file tests write their input to a
 * temporary folder and go through the reader that picks a format by extension.
 */
#include "storage/computer_list.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "directory/account_changes.h"
#include "support/temp_dir.h"

using namespace tavimor;
using namespace tavimor::testing;

// Trimming and stripping come before the duplicate check: "PC01$" and the later "PC01" become one
// name, which keeps its first place. A line of only blanks and dollars leaves nothing and is
// dropped.
TEST(BulkComputerList, BoxLinesAreTrimmedStrippedAndDeduplicated) {
    struct Case {
        const char* box;
        QStringList expected;
    } cases[] = {
        {"PC01$\n pc02 \n\nPC01", {"PC01", "pc02"}},
        {"pc01\nPC01", {"pc01", "PC01"}},  // letter case counts
        {"PC03$$\r\nPC04\rPC03\n\t\n", {"PC03", "PC04"}},
        {"", {}},
        {"  $ \n$", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_bulk_computer_list(c.box), c.expected) << c.box;
}

TEST(BulkComputerList, EveryLineBreakOfTheUserListSplitsTheBoxAndTextFiles) {
    const char16_t* breaks[] = {u"\n",     u"\r",     u"\r\n",   u"\v",     u"\f",    u"\u0085",
                                u"\u2028", u"\u2029", u"\u001c", u"\u001d", u"\u001e"};
    // The box, the text reader and unique_names must agree on every break, or a pasted list would
    // split differently from the same list imported.
    for (const char16_t* b : breaks) {
        const QString text = "PC01" + QString::fromUtf16(b) + "PC02";
        // Index 4 is the first character after "PC01", so a failure names an invisible break by
        // its hex code, such as 2028.
        const QString shown = QString::number(text.at(4).unicode(), 16);
        EXPECT_EQ(parse_bulk_computer_list(text), (QStringList{"PC01", "PC02"})) << shown.toStdString();
        EXPECT_EQ(computer_names_from_text(text), (QStringList{"PC01", "PC02"})) << shown.toStdString();
        EXPECT_EQ(unique_names(text), (std::vector<QString>{"PC01", "PC02"})) << shown.toStdString();
    }
}

// Rows without a name in the first cell are skipped before the header check, so "hostname" in the
// fourth row can still be the header. A header word must fill the whole trimmed cell, in either
// letter case.
TEST(BulkComputerList, CsvTakesTheFirstCellAndDropsAHeader) {
    struct Case {
        const char* csv;
        QStringList expected;
    } cases[] = {
        {"Hostname,Room\nPC01,1\nPC02,2\n", {"PC01", "PC02"}},
        {"computer\nPC01\n", {"PC01"}},
        {" ComputerName ,x\r\nPC01\r\n", {"PC01"}},
        {"NAME\rPC01\rPC02", {"PC01", "PC02"}},
        {"Computer Name,Room\nPC01,1\n", {"Computer Name", "PC01"}},  // not a header
        {"PC07;Room 3\n", {"PC07;Room 3"}},                           // one cell
        {"\n,Room\n  ,x\nhostname,y\nPC01\n", {"PC01"}},              // header is the first row with a name
        {"PC01\nhostname\n", {"PC01", "hostname"}},                   // only the first row can be a header
        {"\"PC,05\",x\n\"PC \"\"6\"\"\"\n PC08$ ,y\nPC08$\n", {"PC,05", "PC \"6\"", "PC08$", "PC08$"}},
        {"\"multi\nline\",x\n", {"multi\nline"}},
        {"", {}},
        {"hostname\n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(computer_names_from_csv(c.csv), c.expected) << c.csv;
}

TEST(BulkComputerList, CsvWithAnOpenQuoteIsRefused) {
    try {
        computer_names_from_csv("PC01\n\"PC02,x\nPC03\n");
        // FAIL records the failure and leaves the test, so input that parses without an error
        // cannot pass unnoticed.
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Malformed CSV: the quoted field that starts in row 2 is never closed.");
    }
}

TEST(BulkComputerList, TextFilesKeepCommasAndDollars) {
    EXPECT_EQ(computer_names_from_text(" PC01,Room 1 \n\n\r\nPC02$\r\nPC02$"),
              (QStringList{"PC01,Room 1", "PC02$", "PC02$"}));
}

// The same bytes give one name as list.csv and two as list.txt. A byte order mark has to go before
// parsing: left in place, it would keep the first cell of bom.csv from matching "name", and the
// header would become a computer.
TEST(BulkComputerList, FilesAreReadByTheirExtension) {
    TempDir dir;
    struct Case {
        const char* file;
        std::string content;
        QStringList expected;
    } cases[] = {
        {"list.csv", "Hostname,Room\nPC01,1\n", {"PC01"}},
        {"LIST.CSV", "Hostname,Room\nPC01,1\n", {"PC01"}},
        {"list.txt", "Hostname,Room\nPC01,1\n", {"Hostname,Room", "PC01,1"}},
        {"list", "PC01\n", {"PC01"}},
        {"bom.txt", "\xEF\xBB\xBFPC01\nPC02\n", {"PC01", "PC02"}},
        {"bom.csv", "\xEF\xBB\xBFname\nPC01\n", {"PC01"}},
        {"umlaut.txt", "B\xC3\xBCro-PC\n", {QString::fromUtf8("B\xC3\xBCro-PC")}},
    };
    for (const auto& c : cases) {
        const auto path = dir / c.file;
        write_file(path, c.content);
        EXPECT_EQ(read_computer_import_file(QString::fromStdString(path.string())).value, c.expected) << c.file;
    }
}

TEST(BulkComputerList, UnreadableFilesGiveAMessage) {
    TempDir dir;
    // A lone FC byte is "ü" in Latin-1 but never valid in UTF-8.
    write_file(dir / "latin1.txt", "B\xFCro-PC\n");
    write_file(dir / "open.csv", "\"PC01\n");
    struct Case {
        std::string path;
        const char* expected_part;
    } cases[] = {
        {(dir / "missing.csv").string(), "Could not open"},
        {(dir / "latin1.txt").string(), "is not UTF-8 text"},
        {(dir / "open.csv").string(), "Malformed CSV"},
        {dir.path().string(), "Could not"},  // a folder
    };
    for (const auto& c : cases) {
        const auto read = read_computer_import_file(QString::fromStdString(c.path));
        EXPECT_FALSE(read.ok()) << c.path;
        EXPECT_TRUE(read.error.contains(c.expected_part)) << read.error.toStdString();
    }
}

// Names are not compared with those added by the same import, so PC09 goes in twice, while PC02,
// already listed, is not repeated. The comparison is exact: "pc01" and "PC01$" are both new beside
// "PC01".
TEST(BulkComputerList, ImportedNamesAreComparedWithTheListBeforeTheImport) {
    EXPECT_EQ(merge_imported_names({"PC01"}, {"PC09", "PC09"}), (QStringList{"PC01", "PC09", "PC09"}));
    EXPECT_EQ(merge_imported_names({"PC01", "PC02"}, {"PC02", "pc01", "PC01$"}),
              (QStringList{"PC01", "PC02", "pc01", "PC01$"}));
    EXPECT_EQ(merge_imported_names({}, {"A"}), QStringList{"A"});
}
