#include "platform/unattended.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace morvane::platform {

bool schedulerServiceEnabled() {
#ifdef Q_OS_WIN
    return false;
#else
    // `systemctl --user enable` links the unit into the target's wants folder.
    const QString units =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
        QStringLiteral("/systemd/user");
    const QDir dir(units);
    for (const QString& wants : dir.entryList({QStringLiteral("*.wants")}, QDir::Dirs))
        if (QFileInfo::exists(dir.filePath(wants + QStringLiteral("/morvane-backup-scheduler.service"))))
            return true;
    return false;
#endif
}

}  // namespace morvane::platform
