#pragma once
// Pieces the helpdesk lookup panels and dialogs are made of.
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "directory/directory_entry.h"
#include "directory/directory_reads.h"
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

// "label | entry | button" in `row` of `grid`; the entry is `chars` characters wide.
QLineEdit* add_search_row(QGridLayout* grid, int row, const QString& label_text, const char* entry_name, int chars);
// A grey hint in Segoe UI 8.
QLabel* make_hint(QWidget* parent, const QString& text);

// The one entry a lookup shows out of `matches`: nothing after the lookup's
// "Error" box when nothing matched, or when the operator cancels the picker
// that several matches open; when more matched than were asked for, the
// picker says so.
std::optional<DirectoryEntry> pick_one(const OperationContext& context, const Matches& matches);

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
