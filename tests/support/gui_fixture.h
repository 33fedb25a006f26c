#pragma once
// Builds ADManagerApp offscreen with scripted dialogs, a fixed clock and its
// own temporary data and home folders.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMainWindow>
#include <memory>

#include "app/ad_manager_app.h"
#include "support/dc_env.h"
#include "support/fixed_clock.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace tavimor::testing {

class GuiTest : public ::testing::Test {
protected:
    TempDir data_dir, home_dir;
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

    void start_app() {
        std::error_code ec;
        const bool prompt_expected = !std::filesystem::exists(test_paths().LOG_LOCATION_CONFIG_FILE, ec);
        if (skip_log_folder_prompt && prompt_expected) dialogs.paths.push_front("");
        window = std::make_unique<QMainWindow>();
        app = std::make_unique<ADManagerApp>(
            window.get(), AppServices{&dialogs, &clock, test_paths(),
                                      [this](const QString& url) { opened_urls.push_back(url); }, {}});
        if (skip_log_folder_prompt && prompt_expected) {
            std::erase_if(dialogs.boxes, [](const RecordedBox& b) {
                return b.title == "Set Up Shared Log Folder" || b.title == "Using Local Logs Only" ||
                       b.title.startsWith("Choose a Shared Folder for Logs");
            });
        }
    }

    // Fills the connection fields for the test domain controller.
    void fill_connection(const std::string& basedn = "") {
        const auto& dc = DcEnv::get();
        app->txt_server->setText(QString::fromStdString(dc.host));
        app->txt_basedn->setText(QString::fromStdString(basedn.empty() ? dc.basedn : basedn));
        app->txt_admin->setText(QString::fromStdString(dc.admin));
        app->txt_password->setText(QString::fromStdString(dc.password));
    }

    void TearDown() override {
        app.reset();
        window.reset();
    }
};

}  // namespace tavimor::testing
