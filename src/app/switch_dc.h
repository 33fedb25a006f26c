#pragma once
// "Switch DC...": lists the domain's controllers (from its SRV records and
// the directory's own list), with their sites, whether they answer and
// their roles, and sends the work to the one the operator picks. When the
// server field names a host rather than the domain, the pick is put in it.

class QWidget;

namespace tavimor {

class ConnectionPanel;
class Connector;
class Dialogs;

void switch_domain_controller(QWidget* window, Dialogs& dialogs, Connector& connector, ConnectionPanel& panel);

}  // namespace tavimor
