#include <QGroupBox>

#include "app/ad_manager_app.h"

namespace tavimor {

void ADManagerApp::_build_locked_out_panel(QWidget* tab) { _add_panel(tab, " Locked-Out Accounts ", 0, 10); }

}  // namespace tavimor
