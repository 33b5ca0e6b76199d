#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include "run/runsettings.h"

namespace morvane {

class ActivityLog;
class BackupJob;
class CredentialStore;
class DbTask;
class PasswordKeeper;

// One backup with the stored settings, for a process without a window (the
// command line, the scheduler service): the password from its keeper (the
// credential store, or the private file where there is none), then the same
// BackupJob the window's button starts, with the same log entries and the
// same "En Son Yedekleme". Deleting it cancels the run as closing the
// window does: nothing more is logged or reported.
class UnattendedRun : public QObject {
    Q_OBJECT
public:
    // Takes `store` over; `log` may be null and must outlive the run.
    UnattendedRun(StoredSettings settings, CredentialStore* store, ActivityLog* log,
                  QObject* parent = nullptr);
    ~UnattendedRun() override;

    void start();
    // Ctrl-C: the run ends as the window's DURDUR ends it (BackupJob::stop),
    // with its failure logged; finished() still comes. Before the job exists
    // (the password or an old row's database still being read) the job
    // starts stopped.
    void stop();
    // The dated folder the run writes into.
    QString folder() const;
    // For the end of the process: a password moving into the store gets there.
    PasswordKeeper& password() const { return *keeper_; }
    // Why the password could not be read from the store, when it could not:
    // a failed login is often explained by it.
    QString passwordProblem() const { return passwordProblem_; }
    // As BackupJob::writeProblems, with this run's own writes before the job's.
    QStringList writeProblems() const { return writeProblems_; }

signals:
    void stageChanged(const QString& text);
    // As BackupJob::finished.
    void finished(bool ok, const QString& reason, const QDateTime& completedAt);

private:
    void passwordReady();
    void startJob();

    StoredSettings settings_;
    ActivityLog* log_;
    PasswordKeeper* keeper_;
    DbTask* list_ = nullptr;
    BackupJob* job_ = nullptr;
    bool started_ = false;
    bool stopRequested_ = false;
    QString passwordProblem_;
    QStringList writeProblems_;
};

}  // namespace morvane
