// Measures Tavimor's directory work against a large seeded domain beside a
// baseline doing the same directory work with OpenLDAP's own tools over one
// connection (ldapsearch / ldapmodify with prepared input). Prints medians
// and ratios. Run through bench/run.sh, which seeds the domain.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/ad_manager_app.h"
#include "storage/ou_policy.h"
#include "widgets/dialogs.h"
#include "platform/platform.h"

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
    }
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

void run_shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "baseline command failed: %s\n", command.c_str());
}

std::string ldap_auth() {
    // The same StartTLS upgrade as the program: the domain controller requires it.
    return " -x -ZZ -H ldap://" + env("DC_HOST") + " -D '" + env("DC_ADMIN") + "' -w '" + env("DC_PASSWORD") + "' ";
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

struct Row {
    std::string what;
    double tavimor = 0, baseline = 0;
    std::string note;
};

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qapp(argc, argv);
    const int runs = std::max(1, std::atoi(std::getenv("BENCH_RUNS") ? std::getenv("BENCH_RUNS") : "3"));
    const std::string work = env("BENCH_WORK");
    const std::string base = env("DC_BASEDN");

    YesDialogs dialogs;
    SystemClock clock;
    const AppPaths paths = AppPaths::in_folders(work + "/data", work + "/home");
    std::filesystem::create_directories(paths.data_dir);
    std::filesystem::create_directories(paths.home_dir);
    write(paths.LOG_LOCATION_CONFIG_FILE.string(), work + "/share");

    std::vector<Row> rows;

    // Start-up to the main window shown.
    QMainWindow window;
    std::unique_ptr<ADManagerApp> app;
    const double startup = seconds_of([&] {
        app = std::make_unique<ADManagerApp>(&window, AppServices{&dialogs, &clock, paths, [](const QString&) {}, {}});
        window.show();
        QApplication::processEvents();
    });
    const long rss_start = rss_kib();
    widget<QLineEdit>(window, "txt_server")->setText(QString::fromStdString(env("DC_HOST")));
    widget<QLineEdit>(window, "txt_basedn")->setText(QString::fromStdString(base));
    widget<QLineEdit>(window, "txt_admin")->setText(QString::fromStdString(env("DC_ADMIN")));
    widget<QLineEdit>(window, "txt_password")->setText(QString::fromStdString(env("DC_PASSWORD")));

    // Prepared input for the baselines.
    std::string user_names, user_members_add, user_members_delete, computer_names, move_to, move_back;
    for (int i = 1; i <= 1000; ++i) {
        char n[8];
        std::snprintf(n, sizeof n, "%04d", i);
        const std::string user_dn = "CN=Bench User " + std::string(n) + ",OU=BenchUsers," + base;
        user_names += "benchuser" + std::string(n) + "\n";
        user_members_add += "dn: CN=Bench Target,OU=BenchUsers," + base + "\nchangetype: modify\nadd: member\nmember: " +
                            user_dn + "\n-\n\n";
        user_members_delete += "dn: CN=Bench Target,OU=BenchUsers," + base +
                               "\nchangetype: modify\ndelete: member\nmember: " + user_dn + "\n-\n\n";
        computer_names += "BENCHPC" + std::string(n) + "\n";
        move_to += "dn: CN=BENCHPC" + std::string(n) + ",OU=BenchPCs," + base +
                   "\nchangetype: modrdn\nnewrdn: CN=BENCHPC" + n + "\ndeleteoldrdn: 1\nnewsuperior: OU=BenchMoved," +
                   base + "\n\n";
        move_back += "dn: CN=BENCHPC" + std::string(n) + ",OU=BenchMoved," + base +
                     "\nchangetype: modrdn\nnewrdn: CN=BENCHPC" + n + "\ndeleteoldrdn: 1\nnewsuperior: OU=BenchPCs," +
                     base + "\n\n";
    }
    write(work + "/users.txt", user_names);
    write(work + "/members-add.ldif", user_members_add);
    write(work + "/members-delete.ldif", user_members_delete);
    write(work + "/computers.txt", computer_names);
    write(work + "/move-to.ldif", move_to);
    write(work + "/move-back.ldif", move_back);
    const std::string auth = ldap_auth();
    const std::string quiet = " >/dev/null";

    // Bulk add of 1,000 users to a group (restored by a bulk remove between runs).
    {
        std::vector<double> t, b;
        for (int r = 0; r < runs; ++r) {
            widget<QPlainTextEdit>(window, "txt_bulk_users")->setPlainText(QString::fromStdString(user_names));
            widget<QLineEdit>(window, "txt_bulk_target_group")->setText("Bench Target");
            t.push_back(seconds_of([&] { press(window, "btn_bulk_add_to_group"); }));
            close_top_level_dialogs();
            press(window, "btn_bulk_remove_from_group");
            close_top_level_dialogs();
            b.push_back(seconds_of([&] {
                run_shell("ldapsearch" + auth + "-b '" + base + "' -f " + work +
                          "/users.txt '(&(objectCategory=person)(objectClass=user)(sAMAccountName=%s))' "
                          "distinguishedName" + quiet);
                run_shell("ldapmodify" + auth + "-f " + work + "/members-add.ldif" + quiet);
            }));
            run_shell("ldapmodify" + auth + "-f " + work + "/members-delete.ldif" + quiet);
        }
        rows.push_back({"bulk add 1,000 users to a group", median(t), median(b), ""});
    }

    // Bulk move of 1,000 computers (the baseline moves them back).
    {
        std::vector<double> t, b;
        app->ou_policy().restrictions().computer_restriction_enabled = false;
        for (int r = 0; r < runs; ++r) {
            widget<QPlainTextEdit>(window, "txt_bulk_computers")->setPlainText(QString::fromStdString(computer_names));
            widget<QLineEdit>(window, "txt_dest_ou")->setText(QString::fromStdString("OU=BenchMoved," + base));
            t.push_back(seconds_of([&] { press(window, "btn_bulk_move_computers"); }));
            close_top_level_dialogs();
            b.push_back(seconds_of([&] {
                run_shell("ldapsearch" + auth + "-b '" + base + "' -f " + work +
                          "/computers.txt '(&(objectCategory=computer)(cn=%s))' "
                          "distinguishedName" + quiet);
                run_shell("ldapmodify" + auth + "-f " + work + "/move-back.ldif" + quiet);
            }));
        }
        rows.push_back({"bulk move 1,000 computers", median(t), median(b), ""});
    }

    // Group lookup of the 3,000-member group; the locked-out report.
    {
        std::vector<double> t, b;
        for (int r = 0; r < runs; ++r) {
            widget<QLineEdit>(window, "txt_group_lookup")->setText("Bench Group 3000");
            t.push_back(seconds_of([&] {
                press(window, "btn_view_members");
                QApplication::processEvents();
            }));
            close_top_level_dialogs();
            b.push_back(seconds_of([&] {
                run_shell("ldapsearch" + auth + "-E pr=1000/noprompt -b '" + base +
                          "' '(&(objectCategory=group)(|(cn=Bench Group 3000)(cn=*Bench Group 3000*)"
                          "(description=*Bench Group 3000*)))' cn description member" + quiet);
            }));
        }
        rows.push_back({"group lookup, 3,000 members", median(t), median(b), ""});

        t.clear();
        b.clear();
        for (int r = 0; r < runs; ++r) {
            t.push_back(seconds_of([&] {
                press(window, "btn_refresh_locked");
                QApplication::processEvents();
            }));
            b.push_back(seconds_of([&] {
                run_shell("ldapsearch" + auth + "-E pr=1000/noprompt -b '" + base +
                          "' '(&(objectCategory=person)(objectClass=user)(lockoutTime>=1))' sAMAccountName "
                          "displayName lockoutTime" + quiet);
            }));
        }
        rows.push_back({"locked-out report", median(t), median(b), ""});
    }

    // Workstation picker: open over 5,000 computers, then refilter per keystroke.
    double open_time = 0;
    std::vector<double> keystrokes;
    {
        std::vector<double> opens;
        for (int r = 0; r < runs; ++r) {
            QLineEdit* filter = nullptr;
            opens.push_back(seconds_of([&] {
                press(window, "btn_browse_computer");
                QApplication::processEvents();
            }));
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && !qobject_cast<QMainWindow*>(w))
                    if (auto* f = w->findChild<QLineEdit*>("txt_filter")) filter = f;
            if (filter && r == 0) {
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
        }
        open_time = median(opens);
    }

    // Memory after a 5,000-member group lookup.
    widget<QLineEdit>(window, "txt_group_lookup")->setText("Bench Group 5000");
    press(window, "btn_view_members");
    QApplication::processEvents();
    const long rss_after = rss_kib();
    close_top_level_dialogs();

    std::printf("\n%-36s %12s %12s %8s\n", "measure (median of runs)", "Tavimor s", "baseline s", "ratio");
    for (const auto& row : rows)
        std::printf("%-36s %12.3f %12.3f %7.2fx\n", row.what.c_str(), row.tavimor, row.baseline,
                    row.baseline > 0 ? row.tavimor / row.baseline : 0.0);
    std::printf("%-36s %12.3f\n", "workstation picker open (5,000)", open_time);
    std::printf("%-36s %12.4f\n", "picker refilter per keystroke", median(keystrokes));
    std::printf("%-36s %12.3f\n", "start-up to main window shown", startup);
    std::printf("%-36s %9ld KiB\n", "resident memory after start-up", rss_start);
    std::printf("%-36s %9ld KiB\n", "after 5,000-member group lookup", rss_after);
    return 0;
}
