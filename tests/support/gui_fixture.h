#pragma once
// Builds ADManagerApp offscreen with scripted dialogs, a fixed clock and its
// own temporary data and home folders.
#include <gtest/gtest.h>
#include <fstream>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QStringList>
#include <memory>
#include <stdexcept>

#include "app/ad_manager_app.h"
#include "app/idle_expiry.h"
#include "directory/account_changes.h"
#include "directory/bulk_runner.h"
#include "directory/lookup_records.h"
#include "platform/file_writes.h"
#include "run/connector.h"
#include "storage/audit_log.h"
#include "storage/computer_list.h"
#include "storage/operation_log.h"
#include "storage/ou_policy.h"
#include "storage/ou_settings.h"
#include "support/dc_connect.h"
#include "support/dc_env.h"
#include "support/fixed_clock.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "ui/pickers/pickers.h"
#include "widgets/detail_row.h"
#include "widgets/match_picker.h"
#include "widgets/results_window.h"

namespace tavimor::testing {

class GuiTest : public ::testing::Test {
protected:
    TempDir data_dir, home_dir;

    // The program trusts the test CA the way an operator sets it up: through
    // "ca_file" in its connection settings.
    GuiTest() : GuiTest(untrusted_tls() ? DcEnv::get().untrusted_ca : DcEnv::get().ca) {}
    // With the CA of another test domain.
    explicit GuiTest(const std::string& ca_file) {
        std::ofstream(test_paths().connection_settings_file, std::ios::binary)
            << "{\"ca_file\": \"" << ca_file << "\"}\n";
    }

    ScriptedDialogs dialogs;
    FixedClock clock;
    std::vector<QString> opened_urls;
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<ADManagerApp> app;

    AppPaths test_paths() const { return AppPaths::in_folders(data_dir.path(), home_dir.path()); }

    // When no shared log folder is remembered, start-up asks for one: the
    // fixture answers with Cancel (local logs) and forgets the start-up boxes,
    // unless a test wants to see them.
    bool skip_log_folder_prompt = true;
    // The tabs' pages are built when first selected; the tests reach every
    // widget by name, so the fixture has every page built at once, unless a
    // test looks at the building itself.
    bool build_every_page = true;

    void start_app() { start_app_with(dialogs); }

    // The one place the tests build the whole application: with `boxes` as its
    // dialogs, and the services as `adjust` leaves them.
    void start_app_with(ScriptedDialogs& boxes, const std::function<void(AppServices&)>& adjust = {}) {
        started_with_ = &boxes;
        started_adjust_ = adjust;
        std::error_code ec;
        const bool prompt_expected = !std::filesystem::exists(test_paths().log_location_config_file, ec);
        if (skip_log_folder_prompt && prompt_expected) boxes.paths.push_front("");
        window = std::make_unique<QMainWindow>();
        AppServices services{
            &boxes, &clock, test_paths(), [this](const QString& url) { opened_urls.push_back(url); }, {}};
        if (adjust) adjust(services);
        app = std::make_unique<ADManagerApp>(window.get(), std::move(services));
        if (build_every_page) app->build_every_page();
        if (skip_log_folder_prompt && prompt_expected) {
            std::erase_if(boxes.boxes, [](const RecordedBox& b) {
                return b.title == "Set Up Shared Log Folder" || b.title == "Using Local Logs Only" ||
                       b.title.startsWith("Choose a Shared Folder for Logs");
            });
        }
    }

    // Quits the program and starts it again with the same dialogs and
    // services; the connection fields are typed in again as they were.
    void restart_app() {
        static const char* const fields[] = {"txt_server", "txt_basedn", "txt_admin", "txt_password"};
        QStringList typed;
        for (const char* name : fields) typed << find<QLineEdit>(name)->text();
        app.reset();
        window.reset();
        start_app_with(*started_with_, started_adjust_);
        for (int i = 0; i < typed.size(); ++i) find<QLineEdit>(fields[i])->setText(typed[i]);
    }

    // The operator's OU restrictions: written to the program's settings file,
    // which the program reads when it starts (see restart_app).
    void restart_with_ou_restrictions(const OuRestrictions& restrictions) {
        replace_file_atomically(test_paths().ou_restrictions_file, ou_restrictions_json(restrictions));
        restart_app();
    }

    // The object of the program with this object name: below the main window,
    // else in the other top-level windows, else (timers and other non-widgets)
    // below the application object. Exactly one must match where it is found;
    // anything else fails the test, naming the object.
    template <class T = QWidget>
    T* find(const QString& name) const {
        QList<T*> found = window ? window->template findChildren<T*>(name) : QList<T*>{};
        if (found.isEmpty()) {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (inside_main_window(top)) continue;
                if (auto* t = qobject_cast<T*>(top); t && top->objectName() == name) found << t;
                found << top->findChildren<T*>(name);
            }
        }
        if (found.isEmpty() && app) found = app->template findChildren<T*>(name);
        if (found.size() != 1) {
            const std::string message = (found.isEmpty() ? "no object named \"" : "several objects named \"") +
                                        name.toStdString() + "\" of the type asked for";
            ADD_FAILURE() << message;
            throw std::logic_error(message);
        }
        return found.front();
    }

    // Presses the button with this object name (synchronous, as a click does).
    void click(const QString& name) const {
        auto* button = find<QAbstractButton>(name);
        if (!button->isEnabled()) ADD_FAILURE() << "button \"" << name.toStdString() << "\" is disabled";
        button->click();
    }

    // Fills the connection fields for the test domain controller.
    void fill_connection(const std::string& basedn = "") {
        const auto& dc = DcEnv::get();
        find<QLineEdit>("txt_server")->setText(QString::fromStdString(dc.host));
        find<QLineEdit>("txt_basedn")->setText(QString::fromStdString(basedn.empty() ? dc.basedn : basedn));
        find<QLineEdit>("txt_admin")->setText(QString::fromStdString(dc.admin));
        find<QLineEdit>("txt_password")->setText(QString::fromStdString(dc.password));
    }

    void TearDown() override {
        app.reset();
        window.reset();
    }

private:
    ScriptedDialogs* started_with_ = nullptr;
    std::function<void(AppServices&)> started_adjust_;

    bool inside_main_window(const QObject* object) const {
        for (; object; object = object->parent())
            if (object == window.get()) return true;
        return false;
    }
};

}  // namespace tavimor::testing
