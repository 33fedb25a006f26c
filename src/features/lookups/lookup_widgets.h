#pragma once
// Pieces the helpdesk lookup panels and dialogs are made of.
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "directory/directory_entry.h"
#include "run/operation_context.h"

class QBoxLayout;
class QDialog;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QPushButton;
class QWidget;

namespace tavimor::lookups {

// Connects, searches the subtree of the Base DN and closes the connection.
// Nothing when the connection failed (its box was shown); a search error is
// shown as an error box and gives no entries.
// With `size_limit` the server gives at most that many entries, and `more`
// (when given) tells whether more matched.
std::optional<std::vector<DirectoryEntry>> search(const OperationContext& context, const std::string& filter,
                                                  const std::vector<std::string>& attributes,
                                                  std::optional<int> size_limit = std::nullopt, bool* more = nullptr);
// Reads `attributes` of the entry `dn` on a connection of its own (long
// values in ranges, as a search does). Nothing after the connection's box or
// the "Error" box of a refused read.
std::optional<DirectoryEntry> read_entry(const OperationContext& context, const std::string& dn,
                                         const std::vector<std::string>& attributes);
// "label | entry | button" in `row` of `grid`; the entry is `chars` characters wide.
QLineEdit* add_search_row(QGridLayout* grid, int row, const QString& label_text, const char* entry_name, int chars);
// A grey hint in Segoe UI 8.
QLabel* make_hint(QWidget* parent, const QString& text);

// The one entry a lookup shows: nothing after the connection's box, after the
// "Error" box `no_match_text` when nothing matches, or when the operator
// cancels the picker that several matches open (titled `picker_title`, one
// line per match from `describe`). At most lookup_match_limit() matches are
// asked for; when more matched, the picker says so.
std::optional<DirectoryEntry> find_one(const OperationContext& context, const std::string& filter,
                                       const std::vector<std::string>& attributes, const QString& no_match_text,
                                       const QString& picker_title, std::string (*describe)(const DirectoryEntry&));

// Wraps the label's text at `pixels`, as a Tk label with that wrap length:
// the label is as wide as its text, but never wider than `pixels`.
void wrap_at(QLabel* label, int pixels);

// A modal result dialog over `parent` that deletes itself when closed and
// that the caller shows without waiting for it.
QDialog* make_result_dialog(QWidget* parent, const char* name, const QString& title, int width, int height);
// Header line of a result dialog: Segoe UI 13 bold, centred, 15 above and 2 below.
QLabel* add_dialog_header(QBoxLayout* layout, QWidget* parent, const QString& text);
// A light "Copy" style button in Segoe UI 8.
QPushButton* make_copy_button(QWidget* parent, const QString& text, const char* name);
// A list box with its vertical scrollbar always shown on its right.
QListWidget* make_list(QWidget* parent, const char* name);
// The same list box over a model holding `lines`, for lists that can run to
// thousands of lines: one string per line, all lines of one height.
QListView* make_long_list(QWidget* parent, const char* name, const QStringList& lines);

}  // namespace tavimor::lookups
