// Choosing the shared log folder: asked on the first run, checked at every start.
#include <QMainWindow>
#include <fstream>
#include <iterator>

#include "app/ad_manager_app.h"
#include "widgets/dialogs.h"
#include "storage/log_folder.h"
#include "storage/ou_settings.h"

namespace tavimor {

namespace {

QString path_text(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

}  // namespace

// The test leaves traces: a missing folder is created with its parents, so checking a path can
// bring it into being.
bool ADManagerApp::_folder_is_writable(const QString& folder) {
    return folder_is_writable(std::filesystem::path(folder.toStdString()));
}

// The remembered folder is used only after it passes the write test again at this start. A missing
// or blank config file and a folder that fails the test all lead to the same prompt, with the
// first-run introduction.
void ADManagerApp::_ensure_log_location() {
    QString remembered;
    // With an error code, exists reports a failed lookup as false instead of throwing, and the
    // prompt follows.
    std::error_code ec;
    if (std::filesystem::exists(paths().LOG_LOCATION_CONFIG_FILE, ec)) {
        std::ifstream in(paths().LOG_LOCATION_CONFIG_FILE, std::ios::binary);
        // Trimming drops a line break at the end of the file, which would otherwise become part of
        // the path, and makes a file of blanks count as nothing remembered.
        if (in) remembered = QString::fromUtf8(std::string(std::istreambuf_iterator<char>(in), {})).trimmed();
    }
    if (!remembered.isEmpty() && _folder_is_writable(remembered)) {
        log_share_folder = std::filesystem::path(remembered.toStdString());
        return;
    }
    _prompt_for_log_folder(true);
}

// Repeats the folder picker until a folder passes the write test or the operator cancels, either
// in the picker or in the retry box. Both ways of cancelling clear log_share_folder and leave the
// config file as it is, so the next start reads whatever it already held.
void ADManagerApp::_prompt_for_log_folder(bool first_run) {
    const QString local_logs = path_text(paths().LOCAL_FALLBACK_LOG) + "\n" + path_text(paths().LOCAL_FALLBACK_ACTION_LOG);
    if (first_run)
        dialogs().show_info(
            root, "Set Up Shared Log Folder",
            "This app records who used it and what actions were taken, to a shared network folder \u2014 so your "
            "whole team has one central audit trail.\n\nOn the next screen, choose a network folder (for example a "
            "UNC path like \\\\fileserver\\TavimorLogs) that this admin account has read/write access to.\n\nIf you "
            "skip this, logs will only be saved locally on this machine.");
    while (true) {
        const QString folder =
            dialogs().choose_folder(root, "Choose a Shared Folder for Logs (Cancel to use local-only logging)");
        // An empty path is how a cancelled picker shows itself here.
        if (folder.isEmpty()) {
            log_share_folder.reset();
            dialogs().show_warning(root, "Using Local Logs Only",
                                   "No shared folder was set. Logs will be saved locally on this machine at:\n\n" +
                                       local_logs + "\n\nYou can set a shared folder later from the About dialog.");
            return;
        }
        if (_folder_is_writable(folder)) {
            try {
                // A failed save is only logged. The folder is still set below and serves this run,
                // but the config file will not name it at the next start.
                replace_file_atomically(paths().LOG_LOCATION_CONFIG_FILE, folder.toUtf8().toStdString());
            } catch (const std::exception& e) {
                _debug_log(QString("_ensure_log_location: could not save log_location.cfg: %1").arg(e.what()));
            }
            log_share_folder = std::filesystem::path(folder.toStdString());
            dialogs().show_info(root, "Shared Log Folder Set",
                                "Logs will be saved to:\n" + folder +
                                    "\n\nIf that location ever becomes unreachable, this app automatically falls back "
                                    "to saving logs locally on this machine at:\n" +
                                    local_logs);
            return;
        }
        // Retry goes round the loop and opens the picker again; the refused folder is not kept.
        if (!dialogs().ask_retry_cancel(root, "Folder Not Writable",
                                        "This admin account doesn't have read/write access to:\n" + folder +
                                            "\n\nChoose a different folder, or Cancel to use local-only logging.")) {
            log_share_folder.reset();
            dialogs().show_warning(root, "Using Local Logs Only",
                                   "Logs will be saved locally on this machine at:\n\n" + local_logs);
            return;
        }
    }
}

}  // namespace tavimor
