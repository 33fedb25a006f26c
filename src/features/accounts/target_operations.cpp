#include <QGroupBox>

#include "app/ad_manager_app.h"

namespace tavimor {

void ADManagerApp::_build_target_operations_panel(QWidget* tab) { _add_panel(tab, " Target Operations ", 0, 10); }

}  // namespace tavimor
