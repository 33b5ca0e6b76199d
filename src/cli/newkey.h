#pragma once

#include <QString>

namespace morvane::cli {

// --new-key FILE: a new age key pair; the identity goes to FILE (a new file,
// mode 0600: an existing one, perhaps the only copy of an older key, is
// never replaced), the recipient to standard output, with the advice to keep
// the identity away from this machine.
int newKey(const QString& file);

}  // namespace morvane::cli
