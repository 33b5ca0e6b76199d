#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "run/backuprun.h"

namespace morvane {

class ActivityLog;
class CredentialStore;
class SecretKeeper;
namespace platform {
class MachineLock;
}

// One backup run with the program's bookkeeping around it: the activity-log
// entries, each carrying the stage text last reported (the status line's
// text, as the log has always taken it), and on success "En Son Yedekleme" in
// the settings (one of the run's steps, asked for by the job). Whoever starts a backup (the window's button, its menus, the
// tray, the scheduler) goes through it.
class BackupJob : public QObject {
    Q_OBJECT
public:
    // `log` may be null (no entries); it must outlive the job.
    BackupJob(RunRequest request, ActivityLog* log, QObject* parent = nullptr);
    // Deleting the job cancels the run: nothing more is logged or reported.
    ~BackupJob() override;

    // Where the run's secrets (the archives' passphrase, the remote copy's
    // key or password) are read from: the
    // credential store its starter uses, which stays that starter's. Without
    // one only the private file is read.
    void setSecretStore(CredentialStore* store) { secretStore_ = store; }

    void start();
    // A person's stop, as BackupRun::stop: finished() comes as a failure
    // with BackupRun::textStoppedReason(), logged as any failure is. Before
    // the run has started (its passphrase still being read) it ends as soon
    // as it starts.
    void stop() { run_.stop(); }
    bool stopping() const { return run_.stopping(); }
    QString folder() const { return run_.folder(); }
    // The run's items, once it has named them (BackupRun::items).
    const QList<RunItem>& items() const { return run_.items(); }
    // What the run's bookkeeping could not write (an activity-log entry, "En
    // Son Yedekleme"), one reason each, for the user: all of them are known
    // when finished() comes, whether the backup itself succeeded or not.
    QStringList writeProblems() const { return writeProblems_; }

    // A run that ended without a word (a crash, a power cut, a kill) leaves
    // a note in the program folder; the next start takes it: the time the
    // run started, or nothing when the last run ended properly. A note whose
    // run is still going on in another process (the scheduler service's,
    // when the window starts) is left to that run.
    static std::optional<QString> takeUnfinishedRun();
    // The same, told: code 4 with textUnfinished() in `log` (may be null) and
    // the reason in the detail log. The reason, or nothing; `writeProblem`
    // gets why the log entry could not be written, when it could not.
    static std::optional<QString> reportUnfinishedRun(ActivityLog* log,
                                                      QString* writeProblem = nullptr);
    static QString textUnfinished() { return QStringLiteral("ÖNCEKİ YEDEKLEME YARIM KALDI !"); }

signals:
    void stageChanged(const QString& text);
    // As BackupRun::itemChanged: the item the stage works on.
    void itemChanged(const QString& item, int number, int count);
    void progressChanged(int value);
    // The run is over; `reason` says why it failed (empty on success);
    // `completedAt` is the recorded last-backup time on success.
    void finished(bool ok, const QString& reason, const QDateTime& completedAt);

private:
    static QString noteFile();
    // Held while this job's run goes on: a note whose lock is free is a dead run's.
    static QString noteLockName();
    void dropNote();
    void readRemoteSecret();
    void begin();
    BackupRun run_;
    CredentialStore* secretStore_ = nullptr;
    SecretKeeper* secrets_ = nullptr;
    ActivityLog* log_;
    QString stage_;
    QStringList writeProblems_;
    std::unique_ptr<platform::MachineLock> noteLock_;  // set while the note is this job's
};

}  // namespace morvane
