#include "backup/runsettings.h"

#include "settings/settingsstore.h"

namespace morvane {

void applyConnectionSettings(ConnectionParams* p) {
    const SettingsStore s;
    p->driver = s.text(ayarkey::OdbcSurucusu).trimmed();
    const QString enc =
        s.value(ayarkey::Sifreleme).value_or(ayarkey::Sifreleme.defaultValue).trimmed().toLower();
    p->encryption = enc == QLatin1String("kapali")    ? ConnectionParams::Encryption::Off
                    : enc == QLatin1String("zorunlu") ? ConnectionParams::Encryption::Require
                                                      : ConnectionParams::Encryption::Request;
    p->trustServerCertificate =
        s.value(ayarkey::SertifikayaGuven).value_or(ayarkey::SertifikayaGuven.defaultValue) ==
        QLatin1String("1");
}

}  // namespace morvane
