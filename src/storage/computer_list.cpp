/*
 * Turns text from a box or a file into ordered lists of computer names. read_computer_import_file
 * decodes a file and hands the text to the CSV or the plain-text parser by its extension, while
 * parse_bulk_computer_list handles the box and alone strips "$" and drops repeats.
 * merge_imported_names then joins two such lists. The functions share no state, and the CSV
 * parser's exception becomes a failed Result in the file reader.
 */
#include "storage/computer_list.h"

#include <QFile>
#include <QSet>
#include <QStringDecoder>
#include <stdexcept>

#include "storage/list_text.h"

namespace tavimor {

namespace {

// "PC1$$" becomes "PC1", and a lone "$" becomes empty, which the caller drops as a blank line.
QString without_trailing_dollars(QString name) {
    while (name.endsWith('$')) name.chop(1);
    return name;
}

}  // namespace

QStringList parse_bulk_computer_list(const QString& box_text) {
    QStringList names;
    QSet<QString> seen;
    for (const QString& line : split_list_lines(box_text)) {
        // Trimming comes first so that the "$" in "PC1$ " is at the end when it is looked for.
        const QString name = without_trailing_dollars(line.trimmed());
        if (name.isEmpty() || seen.contains(name)) continue;
        seen.insert(name);
        names << name;
    }
    return names;
}

QStringList computer_names_from_csv(const QString& text) {
    // Rows of cells: comma separated, double-quote quoting ("" inside quotes is
    // one quote), CR, LF or CR LF ending a row outside quotes.
    std::vector<QStringList> rows;
    QStringList row;
    QString cell;
    // cell_started means the current cell has a character or an opening quote; row_has_cells means
    // a comma has already ended a cell in this row. Together they tell a blank line from a row of
    // empty cells.
    bool in_quotes = false, cell_started = false, row_has_cells = false;
    auto end_cell = [&] {
        row << cell;
        cell.clear();
        cell_started = false;
        row_has_cells = true;
    };
    auto end_row = [&] {
        // "a," gives the cells "a" and "", while a blank line gives a row with no cells, which the
        // name loop skips.
        if (cell_started || row_has_cells) end_cell();
        rows.push_back(row);
        row.clear();
        row_has_cells = false;
    };
    const qsizetype n = text.size();
    int row_number = 1;
    int quote_row = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (in_quotes) {
            if (c == '"') {
                if (i + 1 < n && text[i + 1] == '"') {
                    cell += '"';
                    ++i;
                } else {
                    in_quotes = false;
                }
            } else {
                // Line breaks inside quotes count too, so the number in the error matches the line
                // in the file. The CR of a CR LF is passed over so that the pair counts once.
                if (c == '\n' || (c == '\r' && !(i + 1 < n && text[i + 1] == '\n'))) ++row_number;
                cell += c;
            }
            continue;
        }
        if (c == ',') {
            end_cell();
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
            end_row();
            ++row_number;
        } else if (c == '"' && !cell_started) {
            // A quote opens quoting only as the first character of a cell; in ab"c it is kept as
            // an ordinary character.
            in_quotes = true;
            cell_started = true;
            quote_row = row_number;
        } else {
            cell += c;
            cell_started = true;
        }
    }
    if (in_quotes)
        throw std::runtime_error("Malformed CSV: the quoted field that starts in row " + std::to_string(quote_row) +
                                 " is never closed.");
    // Stores a last row that has no line break after it. When the text ends in a line break both
    // flags are false and no extra row appears.
    if (cell_started || row_has_cells) end_row();

    QStringList names;
    bool first = true;
    for (const auto& r : rows) {
        if (r.isEmpty()) continue;
        const QString name = r.front().trimmed();
        if (name.isEmpty()) continue;
        // The header test applies to the first name that is not blank, even if empty rows come
        // before it. A later "name" is kept as a computer.
        if (first) {
            first = false;
            const QString lower = name.toLower();
            if (lower == "computer" || lower == "computername" || lower == "hostname" || lower == "name") continue;
        }
        names << name;
    }
    return names;
}

QStringList computer_names_from_text(const QString& text) {
    QStringList names;
    for (const QString& line : split_list_lines(text)) {
        const QString name = line.trimmed();
        if (!name.isEmpty()) names << name;
    }
    return names;
}

Result<QStringList> read_computer_import_file(const QString& path) {
    using Names = Result<QStringList>;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return Names::failed("Could not open " + path + ": " + file.errorString());
    QByteArray bytes = file.readAll();
    // readAll reports no failure itself, so without this check a partly read file would pass as a
    // shorter list.
    if (file.error() != QFileDevice::NoError)
        return Names::failed("Could not read " + path + ": " + file.errorString());
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);

    // Stateless makes a character cut off at the end of the file an error, not a remainder held
    // for a next call.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decode(bytes);
    if (decode.hasError()) return Names::failed(path + " is not UTF-8 text.");

    if (!path.endsWith(".csv", Qt::CaseInsensitive)) return Names::found(computer_names_from_text(text));
    try {
        return Names::found(computer_names_from_csv(text));
    } catch (const std::exception& e) {  // malformed CSV
        return Names::failed(QString::fromStdString(e.what()));
    }
}

QStringList merge_imported_names(const QStringList& current, const QStringList& imported) {
    // Not updated in the loop: the list A with the import B, B, A gives A, B, B.
    const QSet<QString> before(current.begin(), current.end());
    QStringList merged = current;
    for (const QString& name : imported)
        if (!before.contains(name)) merged << name;
    return merged;
}

}  // namespace tavimor
