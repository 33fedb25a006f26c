#pragma once
// The bulk computer list: reading it from the text box, and importing names
// from a CSV or plain-text file.
#include <QString>
#include <QStringList>
#include <string>

#include "storage/result.h"

namespace tavimor {

// The names of the box, in order: each line trimmed and stripped of its
// trailing "$"; blank lines and exact repeats (letter case counts) dropped.
QStringList parse_bulk_computer_list(const QString& box_text);

// Names from the text of a CSV file: the first cell of each row, trimmed; rows
// whose first cell is blank are dropped, and so is a header row ("computer",
// "computername", "hostname" or "name"). Throws std::runtime_error on a quoted
// cell that is never closed.
QStringList computer_names_from_csv(const QString& text);
// Names from plain text: each line trimmed, blank lines dropped. The box and
// plain text split lines as the bulk user list does (split_list_lines).
QStringList computer_names_from_text(const QString& text);
// Reads `path` as UTF-8 (a leading byte-order mark is skipped) and parses it as
// CSV when its name ends in ".csv" (any letter case), else as plain text.
// The names, or the operator's text when the file cannot be read, is not
// UTF-8 or is malformed.
Result<QStringList> read_computer_import_file(const QString& path);

// The box list followed by each imported name it does not already hold
// (compared with the list as it was before, so a name repeated in the file is
// appended each time).
QStringList merge_imported_names(const QStringList& current, const QStringList& imported);

}  // namespace tavimor
