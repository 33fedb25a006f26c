#include <QGroupBox>

#include "app/ad_manager_app.h"

namespace tavimor {

void ADManagerApp::_build_move_user_panel(QWidget* tab) { _add_panel(tab, " Move User ", 0, 0); }

}  // namespace tavimor
