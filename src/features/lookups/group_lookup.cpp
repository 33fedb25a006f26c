/*
 * Puts the titled group box for group lookups on a tab.
 */
#include <QGroupBox>

#include "app/ad_manager_app.h"

namespace tavimor {

void ADManagerApp::_build_group_lookup_panel(QWidget* tab) { _add_panel(tab, " Group Lookup ", 14, 10); }

}  // namespace tavimor
