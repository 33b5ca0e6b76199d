#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace morvane::platform {

// Writes `data` to `path` so that only the current user can read it (mode
// 0600 in a 0700 folder, made when missing), through a new file of its own
// beside it that has those rights before the first byte goes in and is
// renamed over the path only when complete: a link at the path is replaced,
// never written through. On Windows the per-user data folder is the user's
// alone already. On failure returns false and sets `error`.
bool writePrivateFile(const QString& path, const QByteArray& data, QString* error);

// What a private file holds, read only when it is still private: a plain
// file (never a link followed) that belongs to the user and that nobody else
// can read. Nothing when there is no file; nothing and `refusal` (Turkish,
// leading with what to do: "chmod 600 ...") when there is one that is not
// private any more: a secret others could read or change is not used.
std::optional<QByteArray> readPrivateFile(const QString& path, QString* refusal);

}  // namespace morvane::platform
