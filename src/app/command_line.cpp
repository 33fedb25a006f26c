/*
 * Answers the help and version options with plain text on standard output. answer_command_line
 * walks the arguments and prints what version_text or help_text returns; both build on the static
 * constants of ADManagerApp, so no application object or window is needed. An empty result tells
 * the caller to carry on and start the program.
 */
#include "app/command_line.h"

#include <cstdio>
#include <cstring>

#include "app/ad_manager_app.h"
#include "platform/app_paths.h"
#include "platform/platform.h"

namespace tavimor {

std::string version_text() { return (ADManagerApp::APP_NAME + " " + ADManagerApp::APP_VERSION).toStdString(); }

// The data folder and the two fallback logs are shown as real paths worked out for this user,
// while the shared log folder is described in words because it is chosen at the first start.
std::string help_text() {
    // The paths as this user's start-up would form them; nothing is created here.
    const std::string data = preferred_app_data_dir().string();
    const AppPaths paths = AppPaths::in_folders(preferred_app_data_dir(), platform::home_dir());
    return "Usage: tavimor [OPTION]\n"
           "\n" +
           (ADManagerApp::APP_NAME + " \u2014 " + ADManagerApp::APP_TAGLINE).toStdString() +
           ". Without an option it opens its window,\n"
           "where the domain controller and the account to sign in with are typed.\n"
           "\n"
           "Options:\n"
           "  -h, --help     show this help and exit\n"
           "  -v, --version  show the name and version and exit\n"
           "\n"
           "Files:\n"
           "  " +
           data +
           "\n"
           "      The data folder: the saved connection (config.enc, secret.key,\n"
           "      connection_settings.json), the place of the shared log folder\n"
           "      (log_location.cfg), the OU restrictions and favourites\n"
           "      (ou_restrictions.json, favorite_ous.json) and the debug log\n"
           "      (tavimor_debug.log). It is $LOCALAPPDATA/Tavimor when LOCALAPPDATA\n"
           "      is set, otherwise $XDG_DATA_HOME/Tavimor (~/.local/share/Tavimor\n"
           "      when XDG_DATA_HOME is unset); the home folder itself when it\n"
           "      cannot be created.\n"
           "  The shared log folder (usage_log.csv, action_log.csv)\n"
           "      Chosen at the first start; every copy of the program appends to it.\n"
           "  " +
           paths.local_fallback_log.string() +
           "\n"
           "  " +
           paths.local_fallback_action_log.string() +
           "\n"
           "      The local usage and action logs, written while the shared log\n"
           "      folder cannot be written.\n";
}

// Starts at 1 to skip the program name. Matches are exact and the first one wins: "--help -v"
// prints the help and never reaches the version.
std::optional<int> answer_command_line(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(help_text().c_str(), stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
            std::printf("%s\n", version_text().c_str());
            return 0;
        }
    }
    // Different from status 0, which means the request was answered and the program should end.
    return std::nullopt;
}

}  // namespace tavimor
