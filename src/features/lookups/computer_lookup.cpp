#include <QGroupBox>

#include "app/ad_manager_app.h"

namespace tavimor {

void ADManagerApp::_build_computer_lookup_panel(QWidget* tab) { _add_panel(tab, " Computer Lookup ", 0, 10); }

}  // namespace tavimor
