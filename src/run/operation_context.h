#pragma once
// What every panel's operations use: the window their boxes belong to, the
// dialogs, the connections and the operation log.
class QWidget;

namespace tavimor {

class Connector;
class Dialogs;
class OperationLog;

struct OperationContext {
    QWidget* window;
    Dialogs& dialogs;
    Connector& connector;
    OperationLog& log;
};

}  // namespace tavimor
