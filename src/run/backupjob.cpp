#include "run/backupjob.h"

#include <QFile>
#include <QFileInfo>

#include "common/clock.h"
#include "common/paths.h"
#include "common/texts.h"
#include "log/activitylog.h"
#include "log/detaillog.h"
#include "platform/machinelock.h"
#include "platform/untrustedfile.h"
#include "settings/secretkeeper.h"
#include "settings/settingsstore.h"

namespace morvane {

namespace {

RunRequest recorded(RunRequest r) {
    r.recordLastBackup = true;
    return r;
}

}  // namespace

BackupJob::BackupJob(RunRequest request, ActivityLog* log, QObject* parent)
    : QObject(parent), run_(recorded(std::move(request))), log_(log) {
    connect(&run_, &BackupRun::stageChanged, this, [this](const QString& text) {
        stage_ = text;
        emit stageChanged(text);
    });
    connect(&run_, &BackupRun::itemChanged, this, &BackupJob::itemChanged);
    connect(&run_, &BackupRun::progressChanged, this, &BackupJob::progressChanged);
    connect(&run_, &BackupRun::logEntry, this, [this](LogKod kod) {
        QString why;
        if (log_ && !writeLogEntry(*log_, kod, stage_, &why)) writeProblems_ << why;
    });
    connect(&run_, &BackupRun::finished, this, [this](bool ok, const QString& reason) {
        dropNote();
        // "En Son Yedekleme" is one of the run's steps; what it (or another
        // step) could not do is this job's to report.
        writeProblems_ << run_.outcome().stepProblems;
        emit finished(ok, reason, ok ? run_.outcome().completedAt : QDateTime());
    });
}

BackupJob::~BackupJob() {
    // A run let go by the exit ends here, told in the detail log: not a run that died.
    if (run_.running()) dropNote();
    run_.disconnect(this);
    run_.cancel();
}

QString BackupJob::noteFile() {
    return programFolder() + QStringLiteral("yedekleme-suruyor");
}

QString BackupJob::noteLockName() {
    // Beside the note, in the program folder: whoever shares the note shares the lock.
    return QStringLiteral("yedekleme-suruyor.lock");
}

void BackupJob::dropNote() {
    if (!noteLock_) return;
    QFile::remove(noteFile());
    noteLock_.reset();
}

void BackupJob::start() {
    if (secrets_) return;
    if (run_.needsArchivePassphrase()) {
        // Read afresh for every run: it may have been stored since the last.
        secrets_ = new SecretKeeper(secretStore_, this);
        secrets_->read(SecretKeeper::archivePassphrase(), [this](const SecretKeeper::Found& f) {
            // A refused file beside a stored passphrase is worth a line; without
            // one the refusal is the run's reason.
            if (!f.refusal.isEmpty() && f.secret) logDetail(f.refusal);
            run_.setArchivePassphrase(f.secret.value_or(QString()), f.refusal);
            readRemoteSecret();
        });
        return;
    }
    readRemoteSecret();
}

void BackupJob::readRemoteSecret() {
    const QString name = run_.remoteSecretName();
    if (name.isEmpty()) {
        begin();
        return;
    }
    if (!secrets_) secrets_ = new SecretKeeper(secretStore_, this);
    secrets_->read(name, [this](const SecretKeeper::Found& f) {
        // Without it the copy says what to do when its turn comes: the
        // archives are still worth writing.
        if (!f.refusal.isEmpty()) logDetail(f.refusal);
        run_.setRemoteSecret(f.secret.value_or(QString()));
        begin();
    });
}

void BackupJob::begin() {
    // Another process's run of this program folder holds the note: it stays
    // that run's, and this one goes on without.
    auto lock = std::make_unique<platform::MachineLock>();
    QString why;
    const auto taken = lock->tryLock(programFolder(), noteLockName(), &why);
    if (taken == platform::MachineLock::Result::Taken) {
        noteLock_ = std::move(lock);
        const QByteArray text =
            generalDateTime(morvane::now()).toUtf8() + '\n' + run_.folder().toUtf8();
        QString error;
        if (!platform::replaceFile(
                noteFile(), platform::FileRights::Usual,
                [&text](QFileDevice& f) { return f.write(text) == text.size(); }, &error))
            logDetail(QStringLiteral("Yedeklemenin sürdüğünü gösteren not yazılamadı: %1 (%2)")
                          .arg(noteFile(), error));
    } else if (taken == platform::MachineLock::Result::Refused) {
        logDetail(QStringLiteral("Yedeklemenin sürdüğünü gösteren not yazılmadı: %1").arg(why));
    }
    run_.start();
}

std::optional<QString> BackupJob::takeUnfinishedRun() {
    if (!QFileInfo(noteFile()).exists() && !QFileInfo(noteFile()).isSymLink())
        return std::nullopt;
    platform::MachineLock probe;
    if (probe.tryLock(programFolder(), noteLockName(), nullptr) !=
        platform::MachineLock::Result::Taken)
        return std::nullopt;  // its run goes on, or its lock is no lock of ours
    // A note is two short lines; anything else at its name is no note of ours.
    const platform::UntrustedRead note = platform::readUntrusted(noteFile(), 64 * 1024);
    QFile::remove(noteFile());  // a link goes, never what it points at
    if (note.outcome == platform::UntrustedFile::Outcome::Missing) return std::nullopt;
    if (note.outcome == platform::UntrustedFile::Outcome::Refused) {
        logDetail(QStringLiteral("Yedeklemenin sürdüğünü gösteren not okunmadı, silindi: %1: %2")
                      .arg(noteFile(), note.error));
        return std::nullopt;
    }
    return QString::fromUtf8(note.data.left(note.data.indexOf('\n'))).trimmed();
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
