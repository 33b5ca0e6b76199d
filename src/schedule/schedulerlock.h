#pragma once

#include <QLockFile>
#include <QString>
#include <memory>

namespace morvane {

// Which process schedules this user's automatic backups. The scheduler
// service holds this lock for its whole life; the tray program only asks
// whether someone holds it, and schedules itself only when nobody does. The
// lock is a file in the user's runtime folder that names its owner's
// process: one left by a process that died is taken over, so a crash never
// leaves the backups without a scheduler.
class SchedulerLock {
public:
    SchedulerLock();
    ~SchedulerLock();
    SchedulerLock(const SchedulerLock&) = delete;
    SchedulerLock& operator=(const SchedulerLock&) = delete;

    static QString path();

    // Takes the lock, waiting up to `waitMs` for a brief holder (a tray
    // program asking) to let go. False when another process holds it;
    // `holder` then says which, when known.
    bool tryLock(int waitMs, qint64* holder = nullptr);
    bool isLocked() const;

    // Whether another process holds it now: the scheduler service runs.
    static bool heldElsewhere();

private:
    std::unique_ptr<QLockFile> lock_;
};

}  // namespace morvane
