#pragma once
// Builds one panel or dialog alone, without the rest of the window: a plain
// parent widget, scripted dialogs, a connector over the test domain
// controller's settings (what the connection fields would hold), the action
// log and the OU policy files in a temporary folder, and the administrator
// connection of OperationsDcTest. The whole application is
// built by GuiTest (support/gui_fixture.h).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QWidget>
#include <memory>
#include <stdexcept>

#include "directory/session.h"
#include "platform/app_paths.h"
#include "run/connector.h"
#include "run/operation_context.h"
#include "storage/operation_log.h"
#include "storage/ou_policy.h"
#include "support/action_log.h"
#include "support/fixed_clock.h"
#include "support/operations_fixture.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace tavimor::testing {

class PanelTest : public OperationsDcTest {
protected:
    TempDir folder;
    AppPaths paths = AppPaths::in_folders(folder.path(), folder.path());
    ScriptedDialogs dialogs;
    FixedClock clock;
    QWidget window;
    // What the connection fields hold; a test may change it before it clicks.
    ConnectionSettings settings = dc_settings();
    Connector connector{[this] { return settings; }, dialogs, &window};
    OperationLog log{LogFiles{paths.local_fallback_log, paths.local_fallback_action_log, paths.debug_log_file}, clock};
    OuPolicy policy{paths.ou_restrictions_file, paths.favorite_ous_file};
    OperationContext context{&window, dialogs, connector, log};

    // The rows the panel wrote to the action log.
    std::vector<ActionRow> action_rows() const { return ActionLog(paths.local_fallback_action_log).actions(); }

    template <class W>
    W* find(const char* name) {
        auto* widget = window.findChild<W*>(name);
        if (!widget) throw std::runtime_error(std::string("no widget named ") + name);
        return widget;
    }
    void type(const char* entry, const QString& text) { find<QLineEdit>(entry)->setText(text); }
    void click(const char* button) { find<QAbstractButton>(button)->click(); }
};

}  // namespace tavimor::testing
