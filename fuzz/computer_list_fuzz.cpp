// The bulk computer list: what the operator pastes into the box, and CSV and
// plain-text files to import. Every name kept is one non-empty line part; a
// damaged file is refused with a message, never a crash.
#include <cstdint>
#include <stdexcept>
#include <string>

#include <QSet>
#include <QString>
#include <QStringList>

#include "fuzz_support.h"
#include "storage/computer_list.h"

using namespace tavimor;

namespace {

bool no_line_break(const QString& name) { return !name.contains('\n') && !name.contains('\r'); }

// The line-break rule holds for text imports alone; with csv true a name is checked just for being
// trimmed and non-empty.
void check_import(const QStringList& names, bool csv) {
    for (const QString& name : names) {
        fuzz::check(!name.isEmpty() && name == name.trimmed(), "imported names are trimmed and not empty");
        if (!csv) fuzz::check(no_line_break(name), "text import cuts at line breaks");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    // Static, so one process reuses the same two scratch files for every input the fuzzer feeds
    // it.
    static fuzz::ScratchFile csv_file("list.csv");
    static fuzz::ScratchFile text_file("list.txt");
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // The explicit length keeps text after a zero byte, and invalid UTF-8 becomes replacement
    // characters.
    const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));

    const QStringList box = parse_bulk_computer_list(text);
    // A set drops exact repeats, so equal sizes mean none; PC1 and pc1 would still count as two
    // names.
    fuzz::check(QSet<QString>(box.begin(), box.end()).size() == box.size(), "the box list holds no repeats");
    for (const QString& name : box)
        fuzz::check(!name.isEmpty() && !name.endsWith('$') && no_line_break(name), "box names are single lines");

    check_import(computer_names_from_text(text), false);
    // A std::runtime_error counts as a refusal of the text; other exception types are not caught
    // here.
    try {
        check_import(computer_names_from_csv(text), true);
    } catch (const std::runtime_error&) {
    }

    // Both files get the same bytes, and the pointer later tells which import rules apply.
    for (auto* file : {&csv_file, &text_file}) {
        try {
            const auto path = file->write(bytes);
            const auto read = read_computer_import_file(QString::fromStdString(path.string()));
            if (!read.ok()) {
                fuzz::check(!read.error.isEmpty(), "a refused file says why");
                continue;
            }
            check_import(*read.value, file == &csv_file);
            // With three box names, the first three merged names must equal them in order; what
            // follows is not checked.
            const QStringList merged = merge_imported_names(box, *read.value);
            fuzz::check(merged.mid(0, box.size()) == box, "merging keeps the box list first");
        } catch (const std::runtime_error&) {
        }
    }
    return 0;
}
