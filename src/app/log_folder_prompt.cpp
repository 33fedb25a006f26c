/*
 * Settles where the shared log goes, for the run at hand and for later starts. The start-up check
 * reads the path kept in the config file, tests that the folder can be written and falls back to
 * asking the operator; the same question can also be put directly. Whichever way it ends,
 * set_share_folder has been called, with a folder or with nullopt for local-only logging. A path
 * is saved only after it passed the write test, and cancelling leaves the config file as it was.
 */
#include "app/log_folder_prompt.h"

#include <QStringDecoder>
#include <fstream>
#include <iterator>

#include "platform/app_paths.h"
#include "storage/log_folder.h"
#include "storage/operation_log.h"
#include "storage/ou_settings.h"
#include "widgets/dialogs.h"

namespace tavimor {

namespace {

QString path_text(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

}  // namespace

LogFolderPrompt::LogFolderPrompt(QWidget* window, Dialogs& dialogs, OperationLog& log, const AppPaths& paths)
    : window_(window), dialogs_(dialogs), log_(log), paths_(paths) {}

void LogFolderPrompt::ensure_location() {
    // Stays empty when the file is missing, cannot be opened, is not UTF-8 or holds only blanks,
    // and each of these leads to the question below.
    QString remembered;
    std::error_code ec;
    if (std::filesystem::exists(paths_.log_location_config_file, ec)) {
        std::ifstream in(paths_.log_location_config_file, std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        // Strictly UTF-8: a file that is not counts as unreadable, rather than
        // naming a folder with replacement characters in its path.
        QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The decoder converts only when its result is turned into a QString, so the type must be
        // spelled out: with auto, hasError would be asked before anything was decoded.
        const QString text = decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
        if (in && !decode.hasError()) remembered = text.trimmed();
    }
    if (!remembered.isEmpty() && folder_is_writable(std::filesystem::path(remembered.toStdString()))) {
        log_.set_share_folder(std::filesystem::path(remembered.toStdString()));
        return;
    }
    // Also reached when a remembered folder can no longer be written, so the introduction is shown
    // then too.
    ask(true);
}

void LogFolderPrompt::ask(bool first_run) {
    const QString local_logs =
        path_text(paths_.local_fallback_log) + "\n" + path_text(paths_.local_fallback_action_log);
    if (first_run)
        dialogs_.show_info(
            window_, "Set Up Shared Log Folder",
            "This app records who used it and what actions were taken, to a shared network folder \u2014 so your "
            "whole team has one central audit trail.\n\nOn the next screen, choose a network folder (for example a "
            "UNC path like \\\\fileserver\\TavimorLogs) that this admin account has read/write access to.\n\nIf you "
            "skip this, logs will only be saved locally on this machine.");
    // Left only by the returns: a cancelled chooser, a writable folder, or Cancel after a refused
    // one. Retry opens the chooser again.
    while (true) {
        const QString folder =
            dialogs_.choose_folder(window_, "Choose a Shared Folder for Logs (Cancel to use local-only logging)");
        if (folder.isEmpty()) {
            log_.set_share_folder(std::nullopt);
            dialogs_.show_warning(window_, "Using Local Logs Only",
                                  "No shared folder was set. Logs will be saved locally on this machine at:\n\n" +
                                      local_logs + "\n\nYou can set a shared folder later from the About dialog.");
            return;
        }
        if (folder_is_writable(std::filesystem::path(folder.toStdString()))) {
            try {
                // Written as UTF-8 because ensure_location rejects anything else. A failed save is
                // only logged: the folder still serves this run, but the next start will not find
                // it in the file.
                replace_file_atomically(paths_.log_location_config_file, folder.toUtf8().toStdString());
            } catch (const std::exception& e) {
                log_.debug(QString("_ensure_log_location: could not save log_location.cfg: %1").arg(e.what()));
            }
            log_.set_share_folder(std::filesystem::path(folder.toStdString()));
            dialogs_.show_info(window_, "Shared Log Folder Set",
                               "Logs will be saved to:\n" + folder +
                                   "\n\nIf that location ever becomes unreachable, this app automatically falls back "
                                   "to saving logs locally on this machine at:\n" +
                                   local_logs);
            return;
        }
        if (!dialogs_.ask_retry_cancel(window_, "Folder Not Writable",
                                       "This admin account doesn't have read/write access to:\n" + folder +
                                           "\n\nChoose a different folder, or Cancel to use local-only logging.")) {
            log_.set_share_folder(std::nullopt);
            dialogs_.show_warning(window_, "Using Local Logs Only",
                                  "Logs will be saved locally on this machine at:\n\n" + local_logs);
            return;
        }
    }
}

}  // namespace tavimor
