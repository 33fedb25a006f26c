#include "directory/workstation_store.h"

#include <algorithm>

namespace tavimor::pickers {

namespace {

void add_text(std::vector<char16_t>& arena, std::vector<uint32_t>& at, const QString& text) {
    const auto* first = reinterpret_cast<const char16_t*>(text.utf16());
    arena.insert(arena.end(), first, first + text.size());
    at.push_back(static_cast<uint32_t>(arena.size()));
}

QStringView view_of(const std::vector<char16_t>& arena, const std::vector<uint32_t>& at, int id) {
    const auto i = static_cast<size_t>(id);
    return QStringView(arena.data() + at[i], static_cast<qsizetype>(at[i + 1] - at[i]));
}

}  // namespace

QStringView WorkstationStore::name_view(int id) const { return view_of(names_, name_at_, id); }

QStringView WorkstationStore::lower_name(int id) const { return view_of(keys_, key_at_, id); }

QString WorkstationStore::name(int id) const { return name_view(id).toString(); }

QString WorkstationStore::line(int id) const {
    return workstation_line({name(id), os_names_[os_of_[static_cast<size_t>(id)]]});
}

bool WorkstationStore::before(int a, int b) const {
    const int order = lower_name(a).compare(lower_name(b));
    return order != 0 ? order < 0 : a < b;
}

bool WorkstationStore::os_matches(uint32_t os) const { return os_match_[os] != 0; }

bool WorkstationStore::matches(int id) const {
    if (os_matches(os_of_[static_cast<size_t>(id)])) return true;
    // The same test as QString::contains, letter for letter, written out:
    // names are short, and a keystroke makes up to one such test per line.
    const QStringView name = lower_name(id);
    const auto* key = reinterpret_cast<const char16_t*>(key_.utf16());
    const auto length = static_cast<size_t>(key_.size()), size = static_cast<size_t>(name.size());
    if (length == 0) return true;
    if (length > size) return false;
    const char16_t* text = name.utf16();
    for (size_t at = 0; at + length <= size; ++at)
        if (text[at] == key[0] && std::equal(key + 1, key + length, text + at + 1)) return true;
    return false;
}

std::vector<WorkstationStore::Inserted> WorkstationStore::append(const std::vector<Workstation>& page) {
    const int first = static_cast<int>(size());
    for (const auto& ws : page) {
        add_text(names_, name_at_, ws.name);
        add_text(keys_, key_at_, ws.name.toLower());
        auto [os, added] = os_ids_.try_emplace(ws.os, static_cast<uint32_t>(os_names_.size()));
        if (added) {
            os_names_.push_back(ws.os);
            os_keys_.push_back(ws.os.toLower());
            os_match_.push_back(os_keys_.back().contains(key_) ? 1 : 0);
        }
        os_of_.push_back(os->second);
    }

    std::vector<int> fresh(page.size());
    for (size_t i = 0; i < fresh.size(); ++i) fresh[i] = first + static_cast<int>(i);
    auto less = [this](int a, int b) { return before(a, b); };
    std::sort(fresh.begin(), fresh.end(), less);
    insert_sorted(order_, fresh, nullptr);

    // The new lines that pass the filter go into the shown ones; each run of
    // new lines that end up next to each other is one stretch.
    std::vector<int> passing;
    for (int id : fresh)
        if (matches(id)) passing.push_back(id);
    shown_before_ = shown_;
    std::vector<Inserted> stretches;
    insert_sorted(shown_, passing, &stretches);
    return stretches;
}

// Each line of `fresh` (sorted, newer than every line of `list`) goes after
// the lines that sort before it: found by halving, so a page costs a few
// comparisons a line and copies of the rest, not a comparison of every line.
void WorkstationStore::insert_sorted(std::vector<int>& list, const std::vector<int>& fresh,
                                     std::vector<Inserted>* stretches) const {
    if (fresh.empty()) return;
    auto less = [this](int a, int b) { return before(a, b); };
    std::vector<int> merged;
    merged.reserve(list.size() + fresh.size());
    auto from = list.begin();
    for (int id : fresh) {
        const auto at = std::lower_bound(from, list.end(), id, less);
        merged.insert(merged.end(), from, at);
        from = at;
        const int row = static_cast<int>(merged.size());
        if (stretches) {
            if (!stretches->empty() && stretches->back().row + stretches->back().count == row)
                ++stretches->back().count;
            else stretches->push_back({row, 1});
        }
        merged.push_back(id);
    }
    merged.insert(merged.end(), from, list.end());
    list.swap(merged);
}

void WorkstationStore::set_filter(const QString& filter) {
    const QString key = filter.toLower();
    const bool narrows = key.contains(key_);
    key_ = key;
    for (size_t os = 0; os < os_keys_.size(); ++os) os_match_[os] = os_keys_[os].contains(key_) ? 1 : 0;
    const std::vector<int>& candidates = narrows ? shown_ : order_;
    std::vector<int> passing;
    passing.reserve(candidates.size());
    for (int id : candidates)
        if (matches(id)) passing.push_back(id);
    shown_.swap(passing);
    shown_before_.clear();
}

}  // namespace tavimor::pickers
