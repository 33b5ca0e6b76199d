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
S3Config s3Config(const RemoteTarget& target, const SettingsStore& store, const QString& secretKey);

}  // namespace morvane::remote
