#include <QGroupBox>

#include "app/ad_manager_app.h"

namespace tavimor {

void ADManagerApp::_build_bulk_group_panel(QWidget* tab) { _add_panel(tab, " Bulk Group Membership ", 0, 0); }

}  // namespace tavimor
