#pragma once

#include <QString>

#include "remote/remotecopy.h"
#include "remote/s3client.h"

namespace morvane {
class SettingsStore;
}

namespace morvane::remote {

// The stored settings ("S3 Sunucusu", "S3 Bolgesi", "S3 Erisim Anahtari") and
// then the environment (AWS_*) as the config of an S3 target. The secret key
// is the caller's: it lives with the other secrets (the named secret "s3"),
// never in the settings.
// "S3 Kilit Gunu" and "S3 Kilit Turu" too: a lock that cannot be read is
// not dropped (a copy then would go unlocked) but kept as it reads, so that
// the store refuses every upload with the reason; `problem` gets that
// reason (Turkish, what to do first) at once.
S3Config s3Config(const RemoteTarget& target, const SettingsStore& store, const QString& secretKey,
                  QString* problem = nullptr);

// The lock settings alone: the days (0: no lock) and the mode; the reason
// when they make no lock the store takes, empty otherwise.
QString readS3Lock(const SettingsStore& store, int* days, QString* mode);

}  // namespace morvane::remote
