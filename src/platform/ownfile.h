#pragma once

#include <QString>

namespace morvane::platform {

// What removeOwnFile did.
enum class OwnFileRemoval {
    Removed,
    LeftAlone,  // not this user's plain file, or not in this user's own folder
    Failed,     // ours, but the system refused
};

// Removes `name` from `folder` only when `folder` is a real folder (no link)
// owned by this process's user and `name` in it is a plain file (no link,
// never followed) owned by that user too; `why` says why not. A program that
// runs as root may so clear up after itself in a folder it shares without
// ever touching what another account put there.
OwnFileRemoval removeOwnFile(const QString& folder, const QString& name, QString* why);

}  // namespace morvane::platform
