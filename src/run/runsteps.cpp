#include "run/runsteps.h"

#include <QTimer>

#include <QDir>

#include "archive/datedfolder.h"
#include "archive/manifest.h"
#include "archive/retention.h"
#include "common/clock.h"
#include "notify/metrics.h"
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
    // Last, so that its duration covers the run's own steps too.
    if (!request.metricsFolder.isEmpty()) steps.push_back(std::make_unique<MetricsStep>(request));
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

namespace {

// Each database's newest verified archive in the dated folders under `root`,
// newest folder first; a database with none keeps an invalid time.
void findLastGood(const QString& root, QList<notify::DatabaseMetrics>* databases) {
    QList<QDate> days;
    for (const QString& name : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (const QDate d = datedFolderDate(name); d.isValid()) days << d;
    std::sort(days.begin(), days.end(), std::greater<>());
    qsizetype missing = databases->size();
    for (const QDate& day : std::as_const(days)) {
        if (!missing) return;
        const Manifest m = readManifest(datedFolder(root, day));
        for (notify::DatabaseMetrics& db : *databases) {
            if (db.lastSuccess.isValid()) continue;
            const ManifestEntry* newest = nullptr;
            for (const ManifestEntry& e : m.entries)
                if (e.kind == ManifestEntry::Kind::Database && e.verified && e.source == db.database &&
                    (!newest || e.written > newest->written))
                    newest = &e;
            if (!newest) continue;
            db.lastSuccess = newest->written;
            db.lastSuccessBytes = newest->size;
            --missing;
        }
    }
}

}  // namespace

MetricsStep::MetricsStep(const RunRequest& request)
    : folder_(request.metricsFolder),
      root_(request.backupRoot),
      server_(request.connection.server),
      asked_(request.databaseOn ? request.databases : QStringList()),
      task_(this) {}

void MetricsStep::start(const RunOutcome& outcome) {
    notify::RunMetrics m;
    m.server = server_;
    m.started = outcome.startedAt;
    m.ended = morvane::now();
    m.succeeded = outcome.ok;
    // The databases the run tried; those asked for but never tried (the
    // server could not be reached) are shown all the same.
    QStringList names;
    for (const RunOutcome::Database& d : outcome.databases) names << d.name;
    for (const QString& name : asked_)
        if (!names.contains(name)) names << name;
    for (const QString& name : std::as_const(names))
        m.databases.push_back({name, {}, 0, {}});
    task_.start(
        [folder = folder_, root = root_, m](const BackgroundTask::Handle&) mutable {
            findLastGood(root, &m.databases);
            // When each database last reached the remote, as the manifests
            // record it (after this run's copy, which comes before this step).
            for (const RemoteCopyTime& c : lastRemoteCopies(root))
                for (notify::DatabaseMetrics& db : m.databases)
                    if (db.database == c.database && c.at > db.lastRemoteCopy) db.lastRemoteCopy = c.at;
            QString why;
            return notify::writeMetrics(folder, m, &why) ? QString() : why;
        },
        [this](const QString& why) { emit done(why.isEmpty(), why); });
}

}  // namespace morvane
