#pragma once
// Lists of names as the operator types or imports them.
#include <QString>
#include <QStringList>

namespace tavimor {

// The lines of a typed or imported list of names, split at every line break:
// CR LF, and on their own LF, VT, FF, CR, NEL, LS, PS and the file, group and
// record separators.
QStringList split_list_lines(const QString& text);

}  // namespace tavimor
