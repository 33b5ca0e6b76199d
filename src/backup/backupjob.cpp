/*
 * Wraps one BackupRun, relays its progress, writes its activity-log entries and saves the last
 * backup time on success. While the run goes on it keeps a note file in the program folder, held
 * under a machine-wide lock. On a later start, takeUnfinishedRun tells a run that died (note
 * present, lock free) from one still going (lock held). Only the job that took the lock removes
 * the note.
 */
#include "backup/backupjob.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>

#include "common/clock.h"
#include "common/paths.h"
#include "common/texts.h"
#include "log/activitylog.h"
#include "log/detaillog.h"
#include "platform/machinelock.h"
#include "settings/settingsstore.h"

namespace morvane {

BackupJob::BackupJob(RunRequest request, ActivityLog* log, QObject* parent)
    : QObject(parent), run_(std::move(request)), log_(log) {
    // The latest stage is kept so each activity-log entry is written with the stage it happened
    // in.
    connect(&run_, &BackupRun::stageChanged, this, [this](const QString& text) {
        stage_ = text;
        emit stageChanged(text);
    });
    connect(&run_, &BackupRun::itemChanged, this, &BackupJob::itemChanged);
    connect(&run_, &BackupRun::progressChanged, this, &BackupJob::progressChanged);
    connect(&run_, &BackupRun::logEntry, this, [this](LogKod kod) {
        QString why;
        // A failed log write is gathered in writeProblems_ and does not stop the run.
        if (log_ && !writeLogEntry(*log_, kod, stage_, &why)) writeProblems_ << why;
    });
    connect(&run_, &BackupRun::finished, this, [this](bool ok, const QString& reason) {
        // The note goes before finished is emitted; on failure at stays invalid and nothing is
        // saved.
        dropNote();
        QDateTime at;
        if (ok) {
            at = morvane::now();
            // The next start reads it back; the scheduler's day rule depends on it.
            QString why;
            if (!saveSetting(ayarkey::EnSonYedekleme, generalDateTime(at), &why)) {
                logDetail(QStringLiteral("Son yedekleme zamanı ayarlara yazılamadı: %1").arg(why));
                writeProblems_ << why;
            }
        }
        emit finished(ok, reason, at);
    });
}

BackupJob::~BackupJob() {
    // A run let go by the exit ends here, told in the detail log: not a run that died.
    if (run_.running()) dropNote();
    // Disconnected first, so nothing the run emits while cancelling reaches a job being destroyed.
    run_.disconnect(this);
    run_.cancel();
}

QString BackupJob::noteFile() {
    return programFolder() + QStringLiteral("yedekleme-suruyor");
}

QString BackupJob::noteLockName() {
    // The first 16 hex characters of the note path's SHA-1 give each program folder a lock of its
    // own.
    const QByteArray key =
        QCryptographicHash::hash(noteFile().toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return QStringLiteral("morvane-backup-run-%1.lock").arg(QString::fromLatin1(key));
}

void BackupJob::dropNote() {
    if (!noteLock_) return;
    QFile::remove(noteFile());
    noteLock_.reset();
}

void BackupJob::start() {
    // Another process's run of this program folder holds the note: it stays
    // that run's, and this one goes on without.
    auto lock = std::make_unique<platform::MachineLock>();
    // When another process holds the lock, noteLock_ stays empty and this job neither writes nor
    // removes the note.
    if (lock->tryLock(noteLockName(), nullptr)) {
        noteLock_ = std::move(lock);
        QSaveFile note(noteFile());
        const QByteArray text =
            generalDateTime(morvane::now()).toUtf8() + '\n' + run_.folder().toUtf8();
        if (!note.open(QIODevice::WriteOnly) || note.write(text) != text.size() || !note.commit())
            logDetail(
                QStringLiteral("Yedeklemenin sürdüğünü gösteren not yazılamadı: %1").arg(noteFile()));
    }
    run_.start();
}

std::optional<QString> BackupJob::takeUnfinishedRun() {
    QFile f(noteFile());
    if (!f.exists()) return std::nullopt;
    platform::MachineLock probe;
    // The probe lock is held only until the function returns.
    if (!probe.tryLock(noteLockName(), nullptr)) return std::nullopt;  // its run goes on
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    // Only the first line, the start time, is returned; the folder line is not read.
    const QString started = QString::fromUtf8(f.readLine()).trimmed();
    f.close();
    f.remove();
    return started;
}

std::optional<QString> BackupJob::reportUnfinishedRun(ActivityLog* log, QString* writeProblem) {
    const auto started = takeUnfinishedRun();
    if (!started) return std::nullopt;
    const QString why =
        QStringLiteral("%1 tarihinde başlayan yedekleme bitmedi: program ya da bilgisayar "
                       "yedekleme sürerken kapandı. O yedekleme alınmadı.")
            .arg(*started);
    if (log) writeLogEntry(*log, LogKod::Hata, textUnfinished(), writeProblem);
    logDetail(why);
    return why;
}

}  // namespace morvane
