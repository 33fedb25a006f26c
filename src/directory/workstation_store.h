#pragma once
// The workstation picker's list as it grows page by page: every name kept
// once in one block of UTF-16 text with its lower-case key beside it, each
// distinct operating system once, so that a directory of hundreds of
// thousands of computers costs a few tens of bytes per line. The lines stay
// in the order of the complete list (lower-case name, then the order the
// directory gave) whatever order the pages come in, and the filter is that
// of filter_workstations: the lower-cased filter, not trimmed, inside the
// lower-cased name or operating system.
#include <QString>
#include <QStringView>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "directory/picker_logic.h"

namespace tavimor::pickers {

class WorkstationStore {
public:
    // One stretch of lines a page added to the filtered list: `count` lines
    // that begin at `row` once the stretches before it are in.
    struct Inserted {
        int row = 0;
        int count = 0;
    };

    size_t size() const { return os_of_.size(); }
    // The lines passing the filter, top to bottom (positions in the store).
    const std::vector<int>& shown() const { return shown_; }
    // shown() as it was before the last append().
    const std::vector<int>& shown_before() const { return shown_before_; }
    QString name(int id) const;
    QString line(int id) const;

    // Adds a page (in the order the directory gave it) and places the lines
    // that pass the filter into shown(); answers where they went, top to
    // bottom, as rows of the new shown().
    std::vector<Inserted> append(const std::vector<Workstation>& page);

    // Shows the lines passing `filter`. A filter that contains the current
    // one (a keystroke that narrows) looks only at the lines shown now.
    void set_filter(const QString& filter);

private:
    QStringView lower_name(int id) const;
    QStringView name_view(int id) const;
    bool matches(int id) const;
    bool os_matches(uint32_t os) const;
    void insert_sorted(std::vector<int>& list, const std::vector<int>& fresh, std::vector<Inserted>* stretches) const;
    // Sort order of two lines: lower-case name, then the order they came.
    bool before(int a, int b) const;

    // Names and their lower-case keys, each line's text at its offsets.
    std::vector<char16_t> names_, keys_;
    std::vector<uint32_t> name_at_{0}, key_at_{0};  // line i is [at[i], at[i + 1])
    std::vector<uint32_t> os_of_;
    std::vector<QString> os_names_, os_keys_;
    std::unordered_map<QString, uint32_t> os_ids_;

    std::vector<int> order_;  // every line, in list order
    std::vector<int> shown_;  // the lines passing the filter, in list order
    QString key_;             // the filter, lower-cased
    std::vector<char> os_match_;

    std::vector<int> shown_before_;
};

}  // namespace tavimor::pickers
