#include "app/ad_manager_app.h"

namespace tavimor {

void ADManagerApp::_build_settings_tab(QWidget*) {}

}  // namespace tavimor
