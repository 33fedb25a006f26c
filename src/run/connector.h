#pragma once
// Opens the directory connections of the window's operations from the
// connection fields, and tells the operator when that fails.
#include <functional>
#include <memory>

#include "directory/session.h"

class QWidget;

namespace tavimor {

class Dialogs;

class Connector {
public:
    // `settings` reads the connection fields as they are now.
    Connector(std::function<ConnectionSettings()> settings, Dialogs& dialogs, QWidget* window)
        : settings_(std::move(settings)), dialogs_(dialogs), window_(window) {}

    // A session over the connection fields as they are now.
    DirectorySession session() const { return DirectorySession(settings_()); }
    // A bound connection, or nothing after the error box that says why.
    std::unique_ptr<DirectoryConnection> open(const DirectorySession& session, Security security) const;
    // The same for a session over the fields as they are now.
    std::unique_ptr<DirectoryConnection> open(Security security) const { return open(session(), security); }

    // Told of each connection that opened (how it is protected, which domain controller).
    using OpenedHandler = std::function<void(const DirectorySession&, const DirectoryConnection&)>;
    void on_opened(OpenedHandler shown) { on_opened_ = std::move(shown); }

private:
    std::function<ConnectionSettings()> settings_;
    Dialogs& dialogs_;
    QWidget* window_;
    OpenedHandler on_opened_;
};

}  // namespace tavimor
