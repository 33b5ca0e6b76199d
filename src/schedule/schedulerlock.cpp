#include "schedule/schedulerlock.h"

#include <QDir>
#include <QStandardPaths>

namespace morvane {

SchedulerLock::SchedulerLock() : lock_(std::make_unique<QLockFile>(path())) {
    // Only a dead owner makes it stale, never its age: a service runs for months.
    lock_->setStaleLockTime(0);
}

SchedulerLock::~SchedulerLock() = default;

QString SchedulerLock::path() {
    // Beside the tray program's single-instance lock: both are this user's alone.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(dir);
    return QDir(dir).filePath(QStringLiteral("morvane-backup-scheduler.lock"));
}

bool SchedulerLock::tryLock(int waitMs, qint64* holder) {
    if (lock_->tryLock(waitMs)) return true;
    if (holder) {
        qint64 pid = 0;
        QString host, app;
        *holder = lock_->getLockInfo(&pid, &host, &app) ? pid : 0;
    }
    return false;
}

bool SchedulerLock::isLocked() const {
    return lock_->isLocked();
}

bool SchedulerLock::heldElsewhere() {
    // Asking is taking and letting go at once; a service starting in that
    // instant waits for it (see tryLock).
    QLockFile probe(path());
    probe.setStaleLockTime(0);
    if (!probe.tryLock(0)) return probe.error() == QLockFile::LockFailedError;
    probe.unlock();
    return false;
}

}  // namespace morvane
