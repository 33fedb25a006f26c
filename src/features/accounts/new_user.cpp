#include <QGroupBox>

#include "app/ad_manager_app.h"

namespace tavimor {

void ADManagerApp::_build_new_user_panel(QWidget* tab) { _add_panel(tab, " New User ", 0, 0); }

}  // namespace tavimor
