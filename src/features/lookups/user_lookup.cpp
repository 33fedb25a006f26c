#include <QGroupBox>

#include "app/ad_manager_app.h"

namespace tavimor {

void ADManagerApp::_build_user_lookup_panel(QWidget* tab) { _add_panel(tab, " User Lookup ", 0, 10); }

}  // namespace tavimor
