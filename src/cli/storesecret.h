#pragma once

#include <QString>

namespace morvane::cli {

// --store-secret NAME: reads the secret from standard input (on a terminal
// unseen, and twice, since a mistyped archive passphrase locks the archives
// for good), keeps it as SecretKeeper keeps secrets and says where.
int storeSecret(const QString& name);

}  // namespace morvane::cli
