// Measures Tavimor's directory work against a large seeded domain beside
// baselines doing the same directory work with OpenLDAP's own tools
// (ldapsearch / ldapmodify with prepared input), on plain loopback and over a
// link with added latency. Prints medians, ratios and the goals they are held
// to, and writes the same table as Markdown. Run through bench/run.sh, which
// seeds the domain and starts the link.
//
// Environment: DC_HOST DC_BASEDN DC_ADMIN DC_PASSWORD (dc.env), BENCH_WORK (a
// scratch folder), BENCH_RUNS, BENCH_LINK ("ip:port" of the latency relay),
// BENCH_LINK_MS (its round trip, for the labels), BENCH_OUT (Markdown file),
// BENCH_ONLY (membership, moves, picker, lookups, startup: a comma-separated
// subset; "startup" alone needs no domain controller and none of the others;
// picker200k, run only when named: bench/picker200k.sh),
// BENCH_STARTUP_RUNS (starts of each program for the start-up measure, 15),
// BENCH_STARTUP_PROGRAM (another build of the program to start instead),
// BENCH_PER_NAME=0 (the membership rows without the per-name baselines).
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/ad_manager_app.h"
#include "directory/ldap_filter.h"
#include "directory/lookup_records.h"
#include "directory/picker_logic.h"
#include "platform/platform.h"
#include "startup_bench.h"
#include "storage/ou_settings.h"
#include "widgets/dialogs.h"

using namespace tavimor;
using Stopwatch = std::chrono::steady_clock;

namespace {

// Answers Yes to every question; shows nothing.
class YesDialogs : public Dialogs {
public:
    void show_info(QWidget*, const QString&, const QString&) override {}
    void show_warning(QWidget*, const QString&, const QString&) override {}
    void show_error(QWidget*, const QString& title, const QString& text) override {
        std::fprintf(stderr, "error box: %s: %s\n", qPrintable(title), qPrintable(text));
        ++errors;
    }
    // Error boxes so far: a run that showed one did not do its work, and its time means nothing.
    int errors = 0;
    bool ask_yes_no(QWidget*, const QString&, const QString&) override { return true; }
    bool ask_retry_cancel(QWidget*, const QString&, const QString&) override { return false; }
    QString open_file(QWidget*, const QString&, const QString&) override { return {}; }
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString choose_folder(QWidget*, const QString&) override { return {}; }
};

std::string env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) {
        std::fprintf(stderr, "%s is not set (run bench/run.sh)\n", name);
        std::exit(2);
    }
    return v;
}

std::string env_or(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

double seconds_of(const std::function<void()>& work) {
    auto start = Stopwatch::now();
    work();
    return std::chrono::duration<double>(Stopwatch::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// One argument for sh, whatever it holds.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The program sets LDAPNOINIT for itself (no ldap.conf, no LDAPTLS_*); the
// baselines' OpenLDAP tools must read their CA from the environment again.
std::string baseline(const std::string& command) { return "unset LDAPNOINIT; " + command; }

void run_shell(const std::string& command) {
    if (std::system(baseline(command).c_str()) != 0)
        std::fprintf(stderr, "baseline command failed: %s\n", command.c_str());
}

// What a command prints on standard output.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(baseline(command).c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
        pclose(pipe);
    }
    return out;
}

void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// The main window's widget with this object name; the run stops when it is missing.
template <class T = QWidget>
T* widget(QMainWindow& window, const char* name) {
    auto* found = window.findChild<T*>(name);
    if (!found) {
        std::fprintf(stderr, "no widget named %s in the main window\n", name);
        std::exit(2);
    }
    return found;
}

// Presses the main window's button with this object name.
void press(QMainWindow& window, const char* name) { widget<QAbstractButton>(window, name)->click(); }

void close_top_level_dialogs() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !qobject_cast<QMainWindow*>(w)) w->close();
}

// One line of the table: Tavimor's figure beside a reference figure, and the
// goal their ratio is held to (none for figures shown for information).
struct Row {
    std::string what;
    double tavimor = 0;
    std::string reference_name;
    double reference = 0;
    double goal = 0;      // the largest ratio that meets it; 0: no goal
    bool strict = false;  // the ratio must stay below the goal, not reach it
    std::string unit = "s";
    std::string goal_text;

    double ratio() const { return reference > 0 ? tavimor / reference : 0; }
    std::string mark() const {
        if (goal <= 0) return "";
        const double r = reference > 0 ? ratio() : tavimor;
        return (strict ? r < goal : r <= goal) ? "met" : "NOT MET";
    }
};

std::string format(const char* pattern, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, pattern, value);
    return buf;
}

std::string figure(double value, const std::string& unit) {
    if (unit == "ms") return format("%.2f ms", value * 1000);
    if (unit == "MiB") return format("%.1f MiB", value / 1024);
    return format(value < 1 ? "%.3f s" : "%.2f s", value);
}

}  // namespace

#include "picker_scale.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qapp(argc, argv);
    const int runs = std::max(1, std::atoi(env_or("BENCH_RUNS", "3").c_str()));

    // BENCH_ONLY (say "moves,picker") runs only the measures named; all when unset.
    const std::string only = env_or("BENCH_ONLY", "");
    auto wanted = [&](const std::string& measure) {
        return only.empty() || ("," + only + ",").find("," + measure + ",") != std::string::npos;
    };
    const bool needs_dc = wanted("membership") || wanted("moves") || wanted("picker") || wanted("lookups");
    std::string work = env_or("BENCH_WORK", "");
    if (work.empty()) {
        if (needs_dc) work = env("BENCH_WORK");
        char scratch[] = "/tmp/tavimor-bench.XXXXXX";
        if (!mkdtemp(scratch)) return 2;
        work = scratch;
    }
    const std::string out_path = env_or("BENCH_OUT", work + "/bench-results.md");

    YesDialogs dialogs;
    std::vector<Row> rows;

    // The table so far, as Markdown, rewritten after each measure so that a
    // run cut short keeps what it measured; printed at the end.
    auto show_table = [&](bool print) {
        if (print) {
            std::printf("\nmedians of %d runs\n", runs);
            std::printf("%-52s %11s  %-32s %11s %8s  %-8s %s\n", "measure", "Tavimor", "reference", "its figure",
                        "ratio", "goal", "result");
        }
        std::string md =
            "| measure | Tavimor | reference | its figure | ratio | goal | result |\n|---|---|---|---|---|---|---|\n";
        for (const auto& row : rows) {
            const std::string t = figure(row.tavimor, row.unit);
            const std::string ref = row.reference > 0 ? figure(row.reference, row.unit) : "";
            const std::string ratio = row.reference > 0 ? format("%.2fx", row.ratio()) : "";
            if (print)
                std::printf("%-52s %11s  %-32s %11s %8s  %-8s %s\n", row.what.c_str(), t.c_str(),
                            row.reference_name.c_str(), ref.c_str(), ratio.c_str(), row.goal_text.c_str(),
                            row.mark().c_str());
            md += "| " + row.what + " | " + t + " | " + row.reference_name + " | " + ref + " | " + ratio + " | " +
                  row.goal_text + " | " + row.mark() + " |\n";
        }
        if (dialogs.errors > 0) {
            const std::string warning = std::to_string(dialogs.errors) +
                                        " error box(es) during the run (see the standard error): the figures of "
                                        "the measures they came from are not valid.";
            md += "\n" + warning + "\n";
            if (print) std::printf("\n%s\n", warning.c_str());
        }
        write(out_path, md);
        if (print) std::printf("\ntable written to %s\n", out_path.c_str());
    };

    // Start-up to the first frame and memory one second after, in separate
    // processes, beside a bare Qt window started the same way.
    if (wanted("startup")) {
        const int starts = std::max(1, std::atoi(env_or("BENCH_STARTUP_RUNS", "15").c_str()));
        // Where the difference goes: the libraries the program links, and the
        // fonts and text drawing that any window showing a word needs.
        std::vector<startup_bench::Probe> probes{
            {"bare Qt window with the program's libraries linked", BARE_WINDOW_LINKED_PROGRAM, ""},
            {"bare Qt window showing one line of text", BARE_WINDOW_PROGRAM, "Tavimor"}};
        for (const auto& f : startup_bench::measure(TAVIMOR_PROGRAM, BARE_WINDOW_PROGRAM, starts, work, probes)) {
            if (f.runs == 0) continue;
            const std::string under = f.platform == "xcb" ? "Xvfb (xcb)" : "offscreen";
            const std::string bare = "bare Qt window, " + std::to_string(f.runs) + " starts";
            rows.push_back({"start-up to the first frame, " + under, f.program_seconds, bare, f.bare_seconds, 1.3,
                            false, "s", "<= 1.3x"});
            rows.push_back({"resident memory 1 s after it, " + under, f.program_rss_kib, bare, f.bare_rss_kib, 1.3,
                            false, "MiB", "<= 1.3x"});
            for (const auto& p : f.probes) {
                rows.push_back({"  " + p.name + ": start-up", p.seconds, bare, f.bare_seconds, 0, false, "s"});
                rows.push_back({"  " + p.name + ": memory", p.rss_kib, bare, f.bare_rss_kib, 0, false, "MiB"});
            }
        }
        show_table(false);
    }
    if (!needs_dc) {
        show_table(true);
        return 0;
    }

    const std::string base = env("DC_BASEDN");
    const std::string host = env("DC_HOST");
    const std::string link = env_or("BENCH_LINK", "");
    const std::string link_ms = env_or("BENCH_LINK_MS", "10");
    SystemClock clock;
    const AppPaths paths = AppPaths::in_folders(work + "/data", work + "/home");
    std::filesystem::create_directories(paths.data_dir);
    std::filesystem::create_directories(paths.home_dir);
    write(paths.log_location_config_file.string(), work + "/share");
    // The bench domain's CA, trusted the way an operator sets it up.
    write(paths.connection_settings_file.string(), "{\"ca_file\": \"" + env("DC_CA") + "\"}\n");
    // No OU restrictions: the bulk move goes to a destination of the bench's own.
    write(paths.ou_restrictions_file.string(), ou_restrictions_json(OuRestrictions{}));

    // Start-up to the main window shown.
    QMainWindow window;
    std::unique_ptr<ADManagerApp> app;
    const double startup = seconds_of([&] {
        app = std::make_unique<ADManagerApp>(&window, AppServices{&dialogs, &clock, paths, [](const QString&) {}, {}});
        // The measures reach panels on every tab by name.
        app->build_every_page();
        window.show();
        QApplication::processEvents();
    });
    const long rss_start = rss_kib();
    auto use_server = [&](const std::string& address) {
        widget<QLineEdit>(window, "txt_server")->setText(QString::fromStdString(address));
    };
    use_server(host);
    widget<QLineEdit>(window, "txt_basedn")->setText(QString::fromStdString(base));
    widget<QLineEdit>(window, "txt_admin")->setText(QString::fromStdString(env("DC_ADMIN")));
    widget<QLineEdit>(window, "txt_password")->setText(QString::fromStdString(env("DC_PASSWORD")));

    // The baselines read the password from an owner-only file, never from
    // their command line, where any local user could see it.
    const std::string password_file = work + "/bind-password";
    write(password_file, env("DC_PASSWORD"));
    std::filesystem::permissions(password_file,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The same StartTLS upgrade as the program: the domain controller requires it.
    auto auth_to = [&](const std::string& address) {
        return " -x -ZZ -H " + quoted("ldap://" + address) + " -D " + quoted(env("DC_ADMIN")) + " -y " +
               quoted(password_file) + " ";
    };
    const std::string auth = auth_to(host);
    const std::string quiet = " >/dev/null";

    // Prepared input for the baselines: one line or one operation per name,
    // and for the batched ones one OR-search per 100 names and one modify
    // carrying every value.
    const std::string target = "CN=Bench Target,OU=BenchUsers," + base;
    const int names = 1000, chunk = 100;
    std::string user_names, user_chunks, members_add, members_delete, computer_names, move_back;
    std::string all_add = "dn: " + target + "\nchangetype: modify\nadd: member\n";
    std::string all_delete = "dn: " + target + "\nchangetype: modify\ndelete: member\n";
    for (int i = 1; i <= names; ++i) {
        char n[8], c[8];
        std::snprintf(n, sizeof n, "%04d", i);
        std::snprintf(c, sizeof c, "%05d", i);
        const std::string user_dn = "CN=Bench User " + std::string(n) + ",OU=BenchUsers," + base;
        user_names += "benchuser" + std::string(n) + "\n";
        user_chunks += "(sAMAccountName=" + escape_filter_value("benchuser" + std::string(n)) + ")";
        if (i % chunk == 0) user_chunks += "\n";
        members_add += "dn: " + target + "\nchangetype: modify\nadd: member\nmember: " + user_dn + "\n-\n\n";
        members_delete += "dn: " + target + "\nchangetype: modify\ndelete: member\nmember: " + user_dn + "\n-\n\n";
        all_add += "member: " + user_dn + "\n";
        all_delete += "member: " + user_dn + "\n";
        computer_names += "BENCHPC" + std::string(c) + "\n";
        move_back += "dn: CN=BENCHPC" + std::string(c) + ",OU=BenchMoved," + base +
                     "\nchangetype: modrdn\nnewrdn: CN=BENCHPC" + c + "\ndeleteoldrdn: 1\nnewsuperior: OU=BenchPCs," +
                     base + "\n\n";
    }
    write(work + "/users.txt", user_names);
    write(work + "/user-chunks.txt", user_chunks);
    write(work + "/members-add.ldif", members_add);
    write(work + "/members-delete.ldif", members_delete);
    write(work + "/members-add-all.ldif", all_add + "-\n\n");
    write(work + "/members-delete-all.ldif", all_delete + "-\n\n");
    write(work + "/computers.txt", computer_names);
    write(work + "/move-back.ldif", move_back);

    const std::string user_filter = "(&(objectCategory=person)(objectClass=user)(sAMAccountName=%s))";
    const std::string users_filter = "(&(objectCategory=person)(objectClass=user)(|%s))";
    auto per_name = [&](const std::string& ldif) {
        return seconds_of([&] {
            run_shell("ldapsearch" + auth + "-b " + quoted(base) + " -f " + work + "/users.txt " + quoted(user_filter) +
                      " distinguishedName" + quiet);
            run_shell("ldapmodify" + auth + "-f " + work + "/" + ldif + quiet);
        });
    };
    auto batched = [&](const std::string& address, const std::string& ldif) {
        return seconds_of([&] {
            run_shell("ldapsearch" + auth_to(address) + "-b " + quoted(base) + " -f " + work + "/user-chunks.txt " +
                      quoted(users_filter) + " distinguishedName" + quiet);
            run_shell("ldapmodify" + auth_to(address) + "-f " + work + "/" + ldif + quiet);
        });
    };
    // The target group's member count, so that a run that went wrong shows.
    auto expect_members = [&](size_t expected, const char* after) {
        const std::string out =
            output_of("ldapsearch" + auth + "-LLL -b " + quoted(target) + " -s base '(objectClass=*)' member");
        size_t count = 0;
        for (size_t at = out.find("\nmember:"); at != std::string::npos; at = out.find("\nmember:", at + 1)) ++count;
        if (count != expected)
            std::fprintf(stderr, "after %s the target group has %zu members, not %zu\n", after, count, expected);
    };
    auto bulk_membership = [&](const char* button) {
        widget<QPlainTextEdit>(window, "txt_bulk_users")->setPlainText(QString::fromStdString(user_names));
        widget<QLineEdit>(window, "txt_bulk_target_group")->setText("Bench Target");
        const double t = seconds_of([&] { press(window, button); });
        close_top_level_dialogs();
        return t;
    };

    // Bulk add and remove of 1,000 users: Tavimor on loopback and over the
    // link, the per-name and the batched baselines. Each add is undone by the
    // remove that follows it.
    if (wanted("membership")) {
        // BENCH_PER_NAME=0 leaves out the per-name baselines (three minutes a run here).
        const bool per_name_rows = env_or("BENCH_PER_NAME", "1") != "0";
        std::vector<double> add, remove, add_link, remove_link, name_add, name_remove, batch_add, batch_remove,
            batch_add_link, batch_remove_link;
        for (int r = 0; r < runs; ++r) {
            std::fprintf(stderr, "group membership, run %d of %d\n", r + 1, runs);
            add.push_back(bulk_membership("btn_bulk_add_to_group"));
            expect_members(names, "Tavimor's bulk add");
            remove.push_back(bulk_membership("btn_bulk_remove_from_group"));
            expect_members(0, "Tavimor's bulk remove");
            if (per_name_rows) {
                name_add.push_back(per_name("members-add.ldif"));
                name_remove.push_back(per_name("members-delete.ldif"));
            }
            batch_add.push_back(batched(host, "members-add-all.ldif"));
            batch_remove.push_back(batched(host, "members-delete-all.ldif"));
            if (!link.empty()) {
                use_server(link);
                add_link.push_back(bulk_membership("btn_bulk_add_to_group"));
                expect_members(names, "Tavimor's bulk add over the link");
                remove_link.push_back(bulk_membership("btn_bulk_remove_from_group"));
                expect_members(0, "Tavimor's bulk remove over the link");
                use_server(host);
                batch_add_link.push_back(batched(link, "members-add-all.ldif"));
                batch_remove_link.push_back(batched(link, "members-delete-all.ldif"));
            }
        }
        const std::string per = "per-name baseline, loopback", bat = "batched baseline, loopback";
        if (per_name_rows)
            rows.push_back(
                {"bulk add, 1,000 users, loopback", median(add), per, median(name_add), 0.1, false, "s", "<= 0.1x"});
        rows.push_back(
            {"bulk add, 1,000 users, loopback", median(add), bat, median(batch_add), 1.5, false, "s", "<= 1.5x"});
        if (per_name_rows)
            rows.push_back({"bulk remove, 1,000 users, loopback", median(remove), per, median(name_remove), 0.1, false,
                            "s", "<= 0.1x"});
        rows.push_back({"bulk remove, 1,000 users, loopback", median(remove), bat, median(batch_remove), 1.5, false,
                        "s", "<= 1.5x"});
        if (!link.empty()) {
            const std::string over = ", " + link_ms + " ms link";
            const std::string bat_link = "batched baseline" + over;
            rows.push_back({"bulk add, 1,000 users" + over, median(add_link), bat_link, median(batch_add_link)});
            rows.push_back(
                {"bulk remove, 1,000 users" + over, median(remove_link), bat_link, median(batch_remove_link)});
        }
        show_table(false);
    }

    // Bulk move of 1,000 computers, on loopback and over the link; the
    // per-name baseline on loopback moves them back after each.
    if (wanted("moves")) {
        std::vector<double> move, move_link, name_move;
        auto bulk_move = [&] {
            widget<QPlainTextEdit>(window, "txt_bulk_computers")->setPlainText(QString::fromStdString(computer_names));
            widget<QLineEdit>(window, "txt_dest_ou")->setText(QString::fromStdString("OU=BenchMoved," + base));
            const double t = seconds_of([&] { press(window, "btn_bulk_move_computers"); });
            close_top_level_dialogs();
            return t;
        };
        auto move_back_per_name = [&] {
            return seconds_of([&] {
                run_shell("ldapsearch" + auth + "-b " + quoted(base) + " -f " + work +
                          "/computers.txt '(&(objectCategory=computer)(cn=%s))' distinguishedName" + quiet);
                run_shell("ldapmodify" + auth + "-f " + work + "/move-back.ldif" + quiet);
            });
        };
        for (int r = 0; r < runs; ++r) {
            std::fprintf(stderr, "computer moves, run %d of %d\n", r + 1, runs);
            move.push_back(bulk_move());
            name_move.push_back(move_back_per_name());
            if (!link.empty()) {
                use_server(link);
                move_link.push_back(bulk_move());
                use_server(host);
                name_move.push_back(move_back_per_name());
            }
        }
        const std::string per = "per-name baseline, loopback";
        rows.push_back({"bulk move, 1,000 computers, loopback", median(move), per, median(name_move)});
        if (!link.empty())
            rows.push_back({"bulk move, 1,000 computers, " + link_ms + " ms link", median(move_link), per,
                            median(name_move), 1.2, false, "s", "<= 1.2x"});
        show_table(false);
    }

    // Workstation picker over every seeded computer: open, refilter per
    // keystroke, memory while it is open; the baseline fetches the same
    // entries with the same filter and attributes, paged as the program pages.
    if (wanted("picker")) {
        std::vector<double> opens, fetches, keystrokes;
        long rss_open = 0;
        for (int r = 0; r < runs; ++r) {
            QLineEdit* filter = nullptr;
            opens.push_back(seconds_of([&] {
                press(window, "btn_browse_computer");
                wait_until_picker_loaded();  // the picker shows the first page, then fills
            }));
            rss_open = std::max(rss_open, rss_kib());
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && !qobject_cast<QMainWindow*>(w))
                    if (auto* f = w->findChild<QLineEdit*>("txt_filter")) filter = f;
            if (!filter) std::fprintf(stderr, "the workstation picker did not open\n");
            if (filter && r == 0) {
                // Typed and erased again: matches every line, then ever fewer.
                const QString typed = "benchpc00";
                for (int i = 1; i <= typed.size(); ++i)
                    keystrokes.push_back(seconds_of([&] {
                        filter->setText(typed.left(i));
                        QApplication::processEvents();
                    }));
                for (int i = typed.size() - 1; i >= 0; --i)
                    keystrokes.push_back(seconds_of([&] {
                        filter->setText(typed.left(i));
                        QApplication::processEvents();
                    }));
            }
            close_top_level_dialogs();
            fetches.push_back(seconds_of([&] {
                run_shell("ldapsearch" + auth + "-E pr=1000/noprompt -b " + quoted(base) + " " +
                          quoted(pickers::WORKSTATION_FILTER) + " sAMAccountName operatingSystem" + quiet);
            }));
        }
        rows.push_back({"workstation picker open, 20,000 computers", median(opens), "ldapsearch of the same entries",
                        median(fetches), 1.2, false, "s", "<= 1.2x"});
        rows.push_back({"workstation picker refilter per keystroke (median)", median(keystrokes), "", 0, 0.005, true,
                        "ms", "< 5 ms"});
        rows.push_back({"resident memory with the picker open", double(rss_open), "after start-up", double(rss_start),
                        1.5, false, "MiB", "<= 1.5x"});
        show_table(false);
    }

    // The workstation picker on 200,000 computers: only when named, against
    // the responder bench/picker200k.sh starts (the seeded domain has 20,000).
    if (("," + only + ",").find(",picker200k,") != std::string::npos) {
        measure_picker_at_scale(window, auth, base, runs, rss_start, rows);
        show_table(false);
    }

    // Group lookups; the baseline asks for the same entry with the members by
    // range, as a client must of a Windows domain controller.
    if (wanted("lookups")) {
        for (int size : {5000, 3000}) {
            const std::string group = "Bench Group " + std::to_string(size);
            std::vector<double> t, b;
            for (int r = 0; r < runs; ++r) {
                widget<QLineEdit>(window, "txt_group_lookup")->setText(QString::fromStdString(group));
                t.push_back(seconds_of([&] {
                    press(window, "btn_view_members");
                    QApplication::processEvents();
                }));
                close_top_level_dialogs();
                b.push_back(seconds_of([&] {
                    run_shell("ldapsearch" + auth + "-E pr=1000/noprompt -b " + quoted(base) + " " +
                              quoted(group_lookup_filter(group)) + " cn description 'member;range=0-*'" + quiet);
                }));
            }
            const std::string what = "group lookup, " + std::string(size == 5000 ? "5,000" : "3,000") + " members";
            if (size == 5000)
                rows.push_back({what, median(t), "ldapsearch, member by range", median(b), 1.1, false, "s", "<= 1.1x"});
            else rows.push_back({what, median(t), "ldapsearch, member by range", median(b)});
        }

        std::vector<double> t, b;
        for (int r = 0; r < runs; ++r) {
            t.push_back(seconds_of([&] {
                press(window, "btn_refresh_locked");
                QApplication::processEvents();
            }));
            b.push_back(seconds_of([&] {
                run_shell("ldapsearch" + auth + "-E pr=1000/noprompt -b " + quoted(base) +
                          " '(&(objectCategory=person)(objectClass=user)(lockoutTime>=1))' sAMAccountName "
                          "displayName lockoutTime" +
                          quiet);
            }));
        }
        rows.push_back({"locked-out report", median(t), "ldapsearch of the same entries", median(b)});
    }
    rows.push_back({"start-up to the main window shown", startup});

    show_table(true);
    return 0;
}
