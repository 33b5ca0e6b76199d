/*
 * Builds an S3Config from the stored settings, lets AWS_* environment variables override them
 * through applyEnvironment, and takes the secret key from the caller.
 */
#include "remote/remotesettings.h"

#include "settings/settingsstore.h"

namespace morvane::remote {

QString readS3Lock(const SettingsStore& store, int* days, QString* mode) {
    const QString daysText = store.text(ayarkey::S3KilitGunu).trimmed();
    // An empty days setting means no lock. Text that settingToInt cannot read becomes -1, which
    // s3LockProblem rejects, so the broken lock stays in the config and upload refuses every file.
    // The mode is upper-cased, so "governance" passes.
    const std::optional<int> n = daysText.isEmpty() ? std::optional<int>(0) : settingToInt(daysText);
    *days = n ? *n : -1;
    const QString modeText = store.text(ayarkey::S3KilitTuru).trimmed();
    *mode = modeText.isEmpty() ? ayarkey::S3KilitTuru.defaultValue : modeText.toUpper();
    return s3LockProblem(*days, *mode);
}

S3Config s3Config(const RemoteTarget& target, const SettingsStore& store, const QString& secretKey,
                  QString* problem) {
    S3Config c;
    c.bucket = target.bucket;
    c.prefix = target.prefix;
    c.endpoint = store.value(ayarkey::S3Sunucusu).value_or(QString()).trimmed();
    c.region = store.value(ayarkey::S3Bolgesi).value_or(ayarkey::S3Bolgesi.defaultValue).trimmed();
    c.accessKey = store.text(ayarkey::S3ErisimAnahtari).trimmed();
    c.caFile = store.value(ayarkey::S3SertifikaDosyasi).value_or(QString()).trimmed();
    c.secretKey = secretKey;
    const QString lockProblem = readS3Lock(store, &c.lockDays, &c.lockMode);
    if (problem) *problem = lockProblem;
    applyEnvironment(&c);
    return c;
}

}  // namespace morvane::remote
