#include <QGroupBox>

#include "app/ad_manager_app.h"

namespace tavimor {

void ADManagerApp::_build_computer_operations_panel(QWidget* tab) { _add_panel(tab, " Computer Operations ", 0, 10); }

}  // namespace tavimor
