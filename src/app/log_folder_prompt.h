#pragma once
// Choosing the shared log folder: asked on the first run, checked at every
// start, and changed from the About dialog.
class QWidget;

namespace tavimor {

class Dialogs;
class OperationLog;
struct AppPaths;

class LogFolderPrompt {
public:
    LogFolderPrompt(QWidget* window, Dialogs& dialogs, OperationLog& log, const AppPaths& paths);

    // Uses the remembered folder when it can still be written; asks otherwise.
    void ensure_location();
    // Asks for a folder until one can be written or the operator cancels;
    // `first_run` explains the shared log first.
    void ask(bool first_run);

private:
    QWidget* window_;
    Dialogs& dialogs_;
    OperationLog& log_;
    const AppPaths& paths_;
};

}  // namespace tavimor
