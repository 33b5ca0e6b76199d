#pragma once

#include "common/background.h"
#include "log/detaillog.h"
#include "run/backuprun.h"
#include "run/runstep.h"

namespace morvane {

// Old dated folders beyond "Saklama Suresi" go (removeOldBackups), after a
// run in which nothing failed but whole databases (a copy off the machine
// that failed leaves the archives sound too): never the last verified
// backup of any database, and, while the backups are copied off the machine,
// never a folder the remote does not hold yet. A folder that cannot be
// deleted is a warning in the detail log, not a failure of the run.
class RetentionStep : public RunStep {
    Q_OBJECT
public:
    explicit RetentionStep(const RunRequest& request);
    QString name() const override { return QStringLiteral("Eski yedeklerin silinmesi"); }
    void start(const RunOutcome& outcome) override;

private:
    QString root_;
    int keepDays_;
    QDate date_;
    int period_;
    QDateTime lastBackup_;
    bool remoteCopy_;  // "Uzak Kopya" is set: a folder not yet copied stays
    DetailLog log_;
    BackgroundTask task_;
};

// "En Son Yedekleme" in the settings after a good run: the next start reads
// it back, and the scheduler's day rule depends on it.
class LastBackupStep : public RunStep {
    Q_OBJECT
public:
    using RunStep::RunStep;
    QString name() const override { return QStringLiteral("Son yedekleme zamanının kaydı"); }
    void start(const RunOutcome& outcome) override;
};

// The metrics file in "Olcum Klasoru" after every run, good or failed, so
// that the monitoring a business runs sees a failure as soon as a success:
// per database the last good backup and its size (from the manifests, so a
// database that failed today still shows its older one), the run's duration
// and result, and the last copy off this machine.
class MetricsStep : public RunStep {
    Q_OBJECT
public:
    explicit MetricsStep(const RunRequest& request);
    QString name() const override { return QStringLiteral("Ölçüm dosyasının yazılması"); }
    void start(const RunOutcome& outcome) override;

private:
    QString folder_;
    QString root_;
    QString server_;
    QStringList asked_;
    BackgroundTask task_;
};

}  // namespace morvane
