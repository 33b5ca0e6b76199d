#pragma once

#include <QByteArray>
#include <QString>

namespace morvane::platform {

// Writes `data` to `path` so that only the current user can read it (mode
// 0600 in a 0700 folder, made when missing), through a temporary file that
// has those rights before the first byte goes in and is renamed only when
// complete. On Windows the per-user data folder is the user's alone already.
// On failure returns false and sets `error`.
bool writePrivateFile(const QString& path, const QByteArray& data, QString* error);

// True when `path` can be read by nobody but its owner (always true on Windows).
bool isPrivateFile(const QString& path);

}  // namespace morvane::platform
