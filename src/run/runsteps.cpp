#include "run/runsteps.h"

#include <QTimer>

#include "archive/retention.h"
#include "common/period.h"
#include "common/texts.h"
#include "run/remotecopystep.h"
#include "settings/settingsstore.h"

namespace morvane {

RunSteps followUpSteps(const RunRequest& request) {
    RunSteps steps;
    // Before the retention: a folder deleted here must be on the remote first.
    steps.push_back(std::make_unique<RemoteCopyStep>(request));
    steps.push_back(std::make_unique<RetentionStep>(request));
    if (request.recordLastBackup) steps.push_back(std::make_unique<LastBackupStep>());
    return steps;
}

RetentionStep::RetentionStep(const RunRequest& request)
    : root_(request.backupRoot),
      keepDays_(request.keepDays),
      date_(request.date),
      period_(request.period),
      lastBackup_(request.lastBackup),
      remoteCopy_(!request.remoteTarget.trimmed().isEmpty()),
      log_(request.detailLogPath),
      task_(this) {}

void RetentionStep::start(const RunOutcome& outcome) {
    // A database failing for days must not stop the clean-up for good (the
    // disk would fill); the last verified backup of each database stays
    // whatever happens. Anything else that failed keeps every folder.
    if (!outcome.archivesSound || keepDays_ <= kKeepEverything) {
        // From the event loop, as every step ends: the run never re-enters itself.
        QTimer::singleShot(0, this, [this] { emit done(true, QString()); });
        return;
    }
    const BackupHistory history{periodDays(period_).value_or(kLongestPeriodDays), lastBackup_};
    task_.start(
        [root = root_, keep = keepDays_, log = log_, date = date_, history,
         remote = remoteCopy_](const BackgroundTask::Handle&) {
            return removeOldBackups(root, keep, log, date, history, remote).deleted.size();
        },
        [this](qsizetype) { emit done(true, QString()); });
}

void LastBackupStep::start(const RunOutcome& outcome) {
    QString why;
    const bool ok = !outcome.ok || !outcome.completedAt.isValid() ||
                    saveSetting(ayarkey::EnSonYedekleme, generalDateTime(outcome.completedAt), &why);
    QTimer::singleShot(0, this, [this, ok, why] {
        emit done(ok, ok ? QString()
                         : QStringLiteral("Son yedekleme zamanı ayarlara yazılamadı: %1").arg(why));
    });
}

}  // namespace morvane
