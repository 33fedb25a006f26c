#pragma once
// The modal list of several matches of a lookup, from which the operator picks one.
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "directory/directory_entry.h"

namespace tavimor {

class MatchPicker : public QDialog {
    Q_OBJECT
public:
    // The chosen entry, or nothing after Cancel or the title bar's close.
    // `more_text`, when given, says under the heading that more matched than are listed.
    static std::optional<DirectoryEntry> choose(QWidget* parent, const std::vector<DirectoryEntry>& entries,
                                                const QString& title,
                                                const std::function<QString(const DirectoryEntry&)>& describe,
                                                const QString& more_text = {});

private:
    using QDialog::QDialog;
};

}  // namespace tavimor
