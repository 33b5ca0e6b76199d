#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "profile/backupprofile.h"
#include "schedule/automationcore.h"

namespace morvane {

class ActivityLog;
class Alerts;
class CredentialStore;
class UnattendedRun;

// The scheduler without a window: a front end over AutomationCore that
// reads the stored profile afresh at every tick (the tray program may have
// changed it) and runs the backups the core finds due, one at a time, into
// the folder of the day they run. Stopping it, or deleting it, cancels a run
// in progress as closing the window does.
class SchedulerService : public QObject {
    Q_OBJECT
public:
    static constexpr int kTickMs = AutomationCore::kTickMs;
    // Makes the credential store each run reads the password from.
    using StoreFactory = std::function<CredentialStore*()>;

    // `log` may be null and must outlive the service.
    SchedulerService(StoreFactory stores, ActivityLog* log, QObject* parent = nullptr);
    ~SchedulerService() override;

    // Tells a run that died with its process, looks at the gap, and ticks
    // now (a service started in the set minute still runs that day's
    // backup) and then every kTickMs.
    void start();
    // One tick of the scheduler, for the timer and for tests.
    void tick();
    // No more ticks; a run in progress is cancelled. True when one was.
    bool stop();
    bool runInProgress() const { return run_ != nullptr; }
    AutomationCore& core() { return *core_; }
    // The mail and hook channels the core's alerts go to.
    Alerts& alerts() { return *alerts_; }

signals:
    // The stored settings are missing or some of their values mean nothing:
    // said when that changes, not at every tick.
    void settingsProblem(const QString& text);
    void runStarted(const QString& folder);
    void stageChanged(const QString& text);
    // As BackupJob::finished; on a failure, `reason` is followed by the
    // password's problem, if any, on a line of its own.
    void runFinished(bool ok, const QString& reason, const QDateTime& completedAt);
    // At start: a run that died with its process (logged with code 4).
    void earlierRunUnfinished(const QString& reason);
    // An activity-log entry or a setting could not be written: one reason each.
    void writeFailed(const QString& reason);
    // What the core says a person must hear of: a failed run, a run that
    // died, a gap in the backups.
    void notice(const Notice& n);

private:
    BackupProfile loadProfile();
    void startRun();

    StoreFactory stores_;
    ActivityLog* log_;
    AutomationCore* core_;
    CredentialStore* alertStore_;  // the mail server's password is read from it
    Alerts* alerts_;
    UnattendedRun* run_ = nullptr;
    QString lastProblem_;
    BackupProfile profile_;  // as the last tick read it
};

}  // namespace morvane
