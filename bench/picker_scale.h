#pragma once
// The workstation picker on a very large directory (included by
// tavimor_bench.cpp after its helpers): 200,000 computers served by
// bench/paged_responder.cpp (bench/picker200k.sh starts it). Measures, from
// the click: the first rows shown, every row loaded; the resident memory with
// the picker open beside the start-up figure; the time of each keystroke of
// the filter. The baseline reads the same entries with ldapsearch, paged as
// the program pages, from the same server.

// Runs the window's events until the open picker's count says the list is
// complete (or incomplete); answers whether it did before `limit` seconds.
inline bool wait_until_picker_loaded(double limit = 600) {
    const auto start = Stopwatch::now();
    while (std::chrono::duration<double>(Stopwatch::now() - start).count() < limit) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName() == "workstation_picker")
                if (auto* count = w->findChild<QLabel*>("lbl_count"); count && !count->text().endsWith(QChar(0x2026)))
                    return true;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    std::fprintf(stderr, "the workstation picker did not finish loading\n");
    return false;
}

inline QLineEdit* open_picker_filter() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == "workstation_picker") return w->findChild<QLineEdit*>("txt_filter");
    return nullptr;
}

inline QString open_picker_count() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == "workstation_picker")
            if (auto* count = w->findChild<QLabel*>("lbl_count")) return count->text();
    return {};
}

// Typed and erased again, timing each keystroke with the repaint it causes:
// a prefix of every name first (every line passes), then ever fewer, then back.
inline void time_keystrokes(QLineEdit* filter, const QString& typed, std::vector<double>& out) {
    auto key = [&](const QString& text) {
        out.push_back(seconds_of([&] {
            filter->setText(text);
            QApplication::processEvents();
        }));
    };
    for (int i = 1; i <= typed.size(); ++i) key(typed.left(i));
    for (int i = typed.size() - 1; i >= 0; --i) key(typed.left(i));
}

// Appends the rows of the measure. `auth` is the ldapsearch sign-in for `host`.
inline void measure_picker_at_scale(QMainWindow& window, const std::string& auth, const std::string& base, int runs,
                                    long rss_start, std::vector<Row>& rows) {
    std::vector<double> first, all, fetches, keystrokes;
    long rss_open = 0;
    std::string total;
    for (int r = 0; r < runs; ++r) {
        std::fprintf(stderr, "workstation picker at scale, run %d of %d\n", r + 1, runs);
        const auto click = Stopwatch::now();
        press(window, "btn_browse_computer");  // returns with the first page shown
        QApplication::processEvents();
        first.push_back(std::chrono::duration<double>(Stopwatch::now() - click).count());
        wait_until_picker_loaded();
        all.push_back(std::chrono::duration<double>(Stopwatch::now() - click).count());
        total = open_picker_count().toStdString();
        rss_open = std::max(rss_open, rss_kib());
        if (QLineEdit* filter = open_picker_filter()) time_keystrokes(filter, "ws0012", keystrokes);
        else std::fprintf(stderr, "the workstation picker did not open\n");
        close_top_level_dialogs();
        QApplication::processEvents();
        fetches.push_back(seconds_of([&] {
            run_shell("ldapsearch" + auth + "-E pr=1000/noprompt -b " + quoted(base) + " " +
                      quoted(pickers::WORKSTATION_FILTER) + " sAMAccountName operatingSystem >/dev/null");
        }));
    }
    std::fprintf(stderr, "the picker's count at the end: %s\n", total.c_str());
    rows.push_back(
        {"workstation picker, 200,000 computers: first rows", median(first), "", 0, 1.0, false, "s", "<= 1 s"});
    rows.push_back({"workstation picker, 200,000 computers: all rows", median(all), "ldapsearch of the same entries",
                    median(fetches), 1.2, false, "s", "<= 1.2x"});
    rows.push_back({"resident memory with the picker open, 200,000 computers", double(rss_open), "after start-up",
                    double(rss_start), 0, false, "MiB"});
    rows.push_back({"  the same, growth over start-up", double(rss_open - rss_start), "", 0, 40.0 * 1024, false, "MiB",
                    "<= +40 MiB"});
    rows.push_back({"workstation picker refilter per keystroke, 200,000 (median)", median(keystrokes), "", 0, 0.005,
                    true, "ms", "< 5 ms"});
}
