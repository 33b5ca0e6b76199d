/*
 * Runs one backup from stored settings with no window. start() asks the password keeper for the
 * password, and passwordReady() then either starts the BackupJob or first reads the database list
 * to turn an old stored row number into a name. startJob() is the only place the job is made.
 * stop() may come at any of these stages, and the stopRequested_ flag makes a job created later
 * stop at once. finished() is emitted by the list's failure or by the job's end.
 */
#include "run/unattendedrun.h"

#include "archive/datedfolder.h"
#include "log/activitylog.h"
#include "log/detaillog.h"
#include "run/backupjob.h"
#include "settings/passwordkeeper.h"
#include "settings/settingsstore.h"

namespace morvane {

UnattendedRun::UnattendedRun(StoredSettings settings, CredentialStore* store, ActivityLog* log,
                             QObject* parent)
    : QObject(parent), settings_(std::move(settings)), log_(log), keeper_(new PasswordKeeper(this)) {
    keeper_->setStore(store);
    // Sets the password on the request held here, before passwordReady can start the job with it.
    connect(keeper_, &PasswordKeeper::arrived, this,
            [this](const QString& p) { settings_.request.connection.password = p; });
    // Nobody is at a desk to be told: both go where the window's reasons go too.
    connect(keeper_, &PasswordKeeper::keptInFile, this, [](const QString& m) { logDetail(m); });
    // Both signals are handled alike; when both come, passwordProblem_ keeps the later message.
    for (auto said : {&PasswordKeeper::problem, &PasswordKeeper::notStored})
        connect(keeper_, said, this, [this](const QString& m) {
            passwordProblem_ = m;
            logDetail(m);
        });
}

// list_ and job_ are nulled whenever they are handed to deleteLater, so these deletes only reach
// objects still running.
UnattendedRun::~UnattendedRun() {
    delete list_;
    delete job_;
}

QString UnattendedRun::folder() const {
    return datedFolder(settings_.request.backupRoot, settings_.request.date);
}

void UnattendedRun::start() {
    // A second call does nothing: std::exchange returns the flag's old value.
    if (std::exchange(started_, true)) return;
    keeper_->start();
    keeper_->whenReady([this] { passwordReady(); });
}

void UnattendedRun::stop() {
    // When neither a job nor a list exists yet (the password is still awaited), only the flag is
    // set, and startJob stops the job it creates.
    if (std::exchange(stopRequested_, true)) return;
    if (job_) {
        job_->stop();
        return;
    }
    if (list_) {
        // The old row's name does not matter any more.
        delete std::exchange(list_, nullptr);
        startJob();
    }
}

void UnattendedRun::passwordReady() {
    const RunRequest& req = settings_.request;
    // The list is read only when a database run has no names, is not "all databases", and has a
    // stored row above 0.
    if (!req.databaseOn || req.allDatabases || !req.databases.isEmpty() || settings_.legacyRow <= 0) {
        startJob();
        return;
    }
    // An older copy's settings name the database by its row: the window
    // takes the name from its first reading of the list, and so does this.
    list_ = DbTask::listDatabases(req.connection, this);
    connect(list_, &DbTask::finished, this, [this](const DbResult& r, const QList<DatabaseRow>& rows) {
        // Deleted later because this lambda runs inside list_'s own finished signal.
        list_->deleteLater();
        list_ = nullptr;
        if (!r.ok) {
            const QString why = QStringLiteral("Database listesi okunamadı: ") + r.errorText();
            const QString stage = QStringLiteral("DATABASE BAĞLANTISINDA SORUN VAR !");
            emit stageChanged(stage);
            QString unwritten;
            if (log_ && !writeLogEntry(*log_, LogKod::Hata, stage, &unwritten))
                writeProblems_ << unwritten;
            logDetail(why);
            emit finished(false, why, {});
            return;
        }
        // The row is 1-based: row 3 takes rows[2]. A row past the list's end leaves databases
        // empty, and the job starts anyway.
        if (settings_.legacyRow <= rows.size()) {
            const QString name = rows[settings_.legacyRow - 1].name;
            settings_.request.databases = {name};
            // From now on the name is the choice, as after the window's first reading.
            SettingsStore store;
            store.setList(ayarkey::SeciliDatabaseler, {name});
            store.setValue(ayarkey::SeciliDatabase, name);
            // A failed write is noted in the log and writeProblems() but does not stop the run.
            if (!store.sync()) {
                const QString unwritten = store.writeProblem();
                logDetail(unwritten);
                writeProblems_ << unwritten;
            }
        }
        startJob();
    });
}

void UnattendedRun::startJob() {
    job_ = new BackupJob(settings_.request, log_, this);
    job_->setSecretStore(keeper_->store());
    connect(job_, &BackupJob::stageChanged, this, &UnattendedRun::stageChanged);
    connect(job_, &BackupJob::finished, this,
            [this](bool ok, const QString& reason, const QDateTime& at) {
                // Appended after this run's own problems, as writeProblems() promises.
                writeProblems_ << job_->writeProblems();
                job_->deleteLater();
                job_ = nullptr;
                emit finished(ok, reason, at);
            });
    job_->start();
    // A stop that came while the list or the password was still pending.
    if (stopRequested_) job_->stop();
}

}  // namespace morvane
