#pragma once

#include "backup/backuprun.h"
#include "backup/dbclient.h"

namespace morvane {

// What the stored settings add to a connection beyond the three boxes of the
// window: the ODBC driver, the encryption and whether the server's
// certificate is trusted. The window, the
// command line and the scheduler service all connect the same way.
void applyConnectionSettings(ConnectionParams* p);

}  // namespace morvane
