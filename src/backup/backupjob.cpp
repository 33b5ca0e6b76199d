#include "backup/backupjob.h"

#include <QFile>
#include <QSaveFile>

#include "common/clock.h"
#include "common/paths.h"
#include "common/texts.h"
#include "log/activitylog.h"
#include "log/detaillog.h"
#include "settings/settingsstore.h"

namespace morvane {

BackupJob::BackupJob(RunRequest request, ActivityLog* log, QObject* parent)
    : QObject(parent), run_(std::move(request)), log_(log) {
    connect(&run_, &BackupRun::stageChanged, this, [this](const QString& text) {
        stage_ = text;
        emit stageChanged(text);
    });
    connect(&run_, &BackupRun::itemChanged, this, &BackupJob::itemChanged);
    connect(&run_, &BackupRun::progressChanged, this, &BackupJob::progressChanged);
    connect(&run_, &BackupRun::logEntry, this, [this](LogKod kod) {
        if (log_) writeLogEntry(*log_, kod, stage_);
    });
    connect(&run_, &BackupRun::finished, this, [this](bool ok, const QString& reason) {
        QFile::remove(noteFile());
        QDateTime at;
        if (ok) {
            at = morvane::now();
            // The next start reads it back; the scheduler's day rule depends on it.
            if (!saveSetting(ayarkey::EnSonYedekleme, generalDateTime(at)))
                logDetail(QStringLiteral("Son yedekleme zamanı ayarlara yazılamadı (%1).")
                              .arg(SettingsStore().location()));
        }
        emit finished(ok, reason, at);
    });
}

BackupJob::~BackupJob() {
    // A run let go by the exit ends here, told in the detail log: not a run that died.
    if (run_.running()) QFile::remove(noteFile());
    run_.disconnect(this);
    run_.cancel();
}

QString BackupJob::noteFile() {
    return programFolder() + QStringLiteral("yedekleme-suruyor");
}

void BackupJob::start() {
    QSaveFile note(noteFile());
    const QByteArray text = generalDateTime(morvane::now()).toUtf8() + '\n' + run_.folder().toUtf8();
    if (!note.open(QIODevice::WriteOnly) || note.write(text) != text.size() || !note.commit())
        logDetail(QStringLiteral("Yedeklemenin sürdüğünü gösteren not yazılamadı: %1").arg(noteFile()));
    run_.start();
}

std::optional<QString> BackupJob::takeUnfinishedRun() {
    QFile f(noteFile());
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QString started = QString::fromUtf8(f.readLine()).trimmed();
    f.close();
    f.remove();
    return started;
}

}  // namespace morvane
