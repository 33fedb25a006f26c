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
    return os_matches(os_of_[static_cast<size_t>(id)]) || lower_name(id).contains(QStringView(key_));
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

    std::vector<int> merged;
    merged.reserve(order_.size() + fresh.size());
    std::merge(order_.begin(), order_.end(), fresh.begin(), fresh.end(), std::back_inserter(merged), less);
    order_.swap(merged);

    // The new lines that pass the filter, merged into the shown ones; each
    // run of new lines that end up next to each other is one stretch.
    std::vector<int> passing;
    for (int id : fresh)
        if (matches(id)) passing.push_back(id);
    shown_before_.swap(shown_);
    shown_.clear();
    shown_.reserve(shown_before_.size() + passing.size());
    std::vector<Inserted> stretches;
    size_t old = 0;
    for (int id : passing) {
        while (old < shown_before_.size() && before(shown_before_[old], id)) shown_.push_back(shown_before_[old++]);
        const int row = static_cast<int>(shown_.size());
        if (!stretches.empty() && stretches.back().row + stretches.back().count == row) ++stretches.back().count;
        else stretches.push_back({row, 1});
        shown_.push_back(id);
    }
    shown_.insert(shown_.end(), shown_before_.begin() + static_cast<std::ptrdiff_t>(old), shown_before_.end());
    return stretches;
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
