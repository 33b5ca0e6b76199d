#include "shell/singleinstance.h"

#include <QDir>
#include <QStandardPaths>

namespace morvane {
namespace {
QString lockFilePath() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(dir);
    return QDir(dir).filePath(QStringLiteral("morvane-backup.lock"));
}
}  // namespace

SingleInstance::SingleInstance() : path_(lockFilePath()), lock_(path_) {
    // Only a dead owner makes a lock stale, never its age: a copy may run for months.
    lock_.setStaleLockTime(0);
}

bool SingleInstance::tryLock() { return lock_.tryLock(0); }

}  // namespace morvane
