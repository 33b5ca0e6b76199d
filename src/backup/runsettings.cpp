#include "backup/runsettings.h"

#include "settings/settingsstore.h"

namespace morvane {

void applyConnectionSettings(ConnectionParams* p) {
    const SettingsStore s;
    p->driver = s.text(ayarkey::OdbcSurucusu).trimmed();
}

}  // namespace morvane
