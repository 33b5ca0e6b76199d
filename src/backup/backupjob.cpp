#include "backup/backupjob.h"

#include "common/clock.h"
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
    connect(&run_, &BackupRun::progressChanged, this, &BackupJob::progressChanged);
    connect(&run_, &BackupRun::logEntry, this, [this](LogKod kod) {
        if (log_) writeLogEntry(*log_, kod, stage_);
    });
    connect(&run_, &BackupRun::finished, this, [this](bool ok, const QString& reason) {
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
    run_.disconnect(this);
    run_.cancel();
}

void BackupJob::start() {
    run_.start();
}

}  // namespace morvane
