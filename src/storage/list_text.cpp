#include "storage/list_text.h"

#include <QRegularExpression>

namespace tavimor {

QStringList split_list_lines(const QString& text) {
    // PCRE's \v is LF, VT, FF, CR, NEL, LS and PS.
    static const QRegularExpression line_break(QStringLiteral(R"(\r\n|[\v\x1c-\x1e])"));
    return text.split(line_break);
}

}  // namespace tavimor
