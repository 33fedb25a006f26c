// The workstation picker's list as it grows page by page: whatever order the
// pages come in and whenever the operator types, the lines shown are those of
// the whole list read at once, sorted, then filtered.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "directory/picker_logic.h"
#include "directory/workstation_store.h"

using namespace tavimor;
using namespace tavimor::pickers;

namespace {

// What the picker showed before it streamed: everything read, sorted, filtered.
QStringList reference_lines(std::vector<Workstation> all, const QString& filter) {
    sort_by_lower_name(all);
    return filter_workstations(all, filter);
}

QStringList shown_lines(const WorkstationStore& store) {
    QStringList lines;
    for (int id : store.shown()) lines << store.line(id);
    return lines;
}

// One line each, so that a difference reads as text.
std::string text_of(const QStringList& lines) { return lines.join('\n').toStdString(); }

// Names in several letter cases, names equal but for case (the order they
// came decides), letters whose lower case is longer ("İ"), characters beyond
// 16 bits, operating systems shared and missing.
std::vector<Workstation> sample() {
    std::vector<Workstation> all;
    const QStringList oses = {"Windows 11 Pro", "Windows 10 Enterprise", "Unknown OS", "Linux", "Windows 11 Pro"};
    for (int i = 0; i < 60; ++i)
        all.push_back({QString("%1-%2")
                           .arg(i % 3 == 0   ? "PC"
                                : i % 3 == 1 ? "pc"
                                             : "Lab")
                           .arg(i % 20, 2, 10, QChar('0')),
                       oses[i % oses.size()]});
    all.push_back({QString::fromUtf8("\u0130STANBUL-1"), "Windows 11 Pro"});
    all.push_back({QString::fromUtf8("istanbul-2"), "Linux"});
    all.push_back({QString::fromUtf8("MUSIC-\U0001F3B5"), "Windows 11 Pro"});
    all.push_back({"Probe", "Pro"});
    return all;
}

}  // namespace

TEST(WorkstationStore, PagesInAnyOrderGiveTheListReadAtOnce) {
    const std::vector<Workstation> all = sample();
    struct Case {
        const char* what;
        size_t page_size;
        bool reversed;
        unsigned shuffle_seed;  // 0: the order given
        // The filter typed before the first page, after `typed_after` pages, and its later keystrokes.
        QStringList filters;
        size_t typed_after;
    } cases[] = {
        {"one page, no filter", 1000, false, 0, {""}, 0},
        {"pages of 7, reversed, filter while loading", 7, true, 0, {"p", "pc", "pc-1", "pc", "", "pro"}, 3},
        {"pages of 1, shuffled, filter before the first", 1, false, 1, {"pro", "pro "}, 0},
        {"pages of 5, shuffled, a filter that widens", 5, false, 2, {"pc-0", "c-0", "0", ""}, 4},
        {"pages of 3, shuffled, case and long lower case", 3, false, 3, {"\u0130", "i", "istanbul", "STAN"}, 2},
        {"pages of 4, characters beyond 16 bits", 4, false, 4, {QString::fromUtf8("\U0001F3B5"), "music-"}, 1},
        {"a filter matching nothing, then everything", 9, false, 5, {"zzz", ""}, 2},
        {"not trimmed: a leading space", 6, false, 6, {" pc", " pro"}, 5},
    };
    for (const auto& c : cases) {
        std::vector<Workstation> arriving = all;
        if (c.reversed) std::reverse(arriving.begin(), arriving.end());
        if (c.shuffle_seed) std::shuffle(arriving.begin(), arriving.end(), std::mt19937(c.shuffle_seed));

        WorkstationStore store;
        std::vector<Workstation> so_far;
        QString filter;
        auto type_all = [&] {
            for (const auto& f : c.filters) {
                filter = f;
                store.set_filter(f);
                EXPECT_EQ(text_of(shown_lines(store)), text_of(reference_lines(so_far, filter)))
                    << c.what << " / " << f.toStdString();
            }
        };
        size_t pages = 0;
        if (c.typed_after == 0) type_all();
        for (size_t at = 0; at < arriving.size(); at += c.page_size) {
            const std::vector<Workstation> page(
                arriving.begin() + static_cast<std::ptrdiff_t>(at),
                arriving.begin() + static_cast<std::ptrdiff_t>(std::min(arriving.size(), at + c.page_size)));
            so_far.insert(so_far.end(), page.begin(), page.end());
            const std::vector<int> before = store.shown();
            const auto stretches = store.append(page);
            EXPECT_EQ(store.shown_before(), before) << c.what;
            EXPECT_EQ(text_of(shown_lines(store)), text_of(reference_lines(so_far, filter)))
                << c.what << " after page " << pages;

            // The stretches, inserted one after the other into the list as it
            // was, give the list as it is: what the view is told.
            std::vector<int> told = before;
            int previous_end = -1;
            for (const auto& s : stretches) {
                EXPECT_GT(s.count, 0) << c.what;
                EXPECT_GT(s.row, previous_end) << c.what;  // top to bottom, never touching
                previous_end = s.row + s.count;
                told.insert(told.begin() + s.row, store.shown().begin() + s.row,
                            store.shown().begin() + s.row + s.count);
            }
            EXPECT_EQ(told, store.shown()) << c.what << " after page " << pages;
            if (++pages == c.typed_after) type_all();
        }
        EXPECT_EQ(store.size(), all.size()) << c.what;
        // The last filter typed, then cleared: every line in the order of the whole list.
        store.set_filter("");
        EXPECT_EQ(text_of(shown_lines(store)), text_of(reference_lines(arriving, ""))) << c.what;
    }
}

TEST(WorkstationStore, NamesAndLines) {
    WorkstationStore store;
    store.append({{"pc2", "Windows 11 Pro"}, {QString::fromUtf8("\u0130x"), "Unknown OS"}, {"PC1", "Windows 11 Pro"}});
    ASSERT_EQ(store.shown().size(), 3u);
    QStringList names;
    for (int id : store.shown()) names << store.name(id);
    // "\u0130" sorts by its lower case, "i\u0307".
    EXPECT_EQ(text_of(names), text_of({QString::fromUtf8("\u0130x"), "PC1", "pc2"}));
    EXPECT_EQ(store.line(store.shown()[1]), QString::fromUtf8("PC1   \u2014   Windows 11 Pro"));
    EXPECT_EQ(store.line(store.shown()[0]), QString::fromUtf8("\u0130x   \u2014   Unknown OS"));
}

TEST(WorkstationStore, CountTexts) {
    struct Case {
        size_t loaded;
        ListLoad state;
        const char* text;
    } cases[] = {
        {0, ListLoad::Loading, "0 loaded\u2026"},
        {1000, ListLoad::Loading, "1,000 loaded\u2026"},
        {12000, ListLoad::Loading, "12,000 loaded\u2026"},
        {1, ListLoad::Complete, "1 workstation"},
        {999, ListLoad::Complete, "999 workstations"},
        {200000, ListLoad::Complete, "200,000 workstations"},
        {1234567, ListLoad::Complete, "1,234,567 workstations"},
        {0, ListLoad::Failed, "0 loaded; the list is incomplete."},
        {12000, ListLoad::Failed, "12,000 loaded; the list is incomplete."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(workstation_count_text(c.loaded, c.state), QString::fromUtf8(c.text)) << c.text;
}
