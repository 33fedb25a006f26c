#include <QGroupBox>

#include "app/ad_manager_app.h"

namespace tavimor {

void ADManagerApp::_build_bulk_computer_panel(QWidget* tab) { _add_panel(tab, " Bulk Computer Operations ", 10, 0); }

}  // namespace tavimor
