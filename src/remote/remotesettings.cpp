#include "remote/remotesettings.h"

#include "settings/settingsstore.h"

namespace morvane::remote {

S3Config s3Config(const RemoteTarget& target, const SettingsStore& store, const QString& secretKey) {
    S3Config c;
    c.bucket = target.bucket;
    c.prefix = target.prefix;
    c.endpoint = store.value(ayarkey::S3Sunucusu).value_or(QString()).trimmed();
    c.region = store.value(ayarkey::S3Bolgesi).value_or(ayarkey::S3Bolgesi.defaultValue).trimmed();
    c.accessKey = store.text(ayarkey::S3ErisimAnahtari).trimmed();
    c.secretKey = secretKey;
    applyEnvironment(&c);
    return c;
}

}  // namespace morvane::remote
