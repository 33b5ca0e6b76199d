#include "cli/commands.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QMap>
#include <memory>

#include "cli/archivecheck.h"
#include "cli/commandline.h"
#include "cli/output.h"
#include "cli/status.h"
#include "common/clock.h"
#include "common/paths.h"
#include "common/period.h"
#include "common/texts.h"
#include "log/activitylog.h"
#include "log/detaillog.h"
#include "platform/stopsignals.h"
#include "run/backupjob.h"
#include "run/runsettings.h"
#include "run/unattendedrun.h"
#include "schedule/alerts.h"
#include "schedule/backupgap.h"
#include "schedule/scheduler.h"
#include "schedule/schedulerlock.h"
#include "schedule/schedulerservice.h"
#include "settings/credentialstore.h"
#include "settings/keychainstore.h"
#include "settings/passwordkeeper.h"

namespace morvane::cli {

namespace {

// The window's exit leaves this entry; a command line or a service cut short does too.
const QString kEnded = QStringLiteral("PROGRAM SONLANDIRILDI");
const QString kCancelled = QStringLiteral("Yedekleme iptal edildi.");
constexpr int kPasswordWriteWaitMs = 5000;
// A tray program asking who schedules holds the lock for an instant.
constexpr int kSchedulerLockWaitMs = 3000;
// A command line ends soon after its run: a mail server or hook that is down
// is tried again after a short pause, and the process waits for its notice
// no longer than this before it ends (what could not be sent is in the
// detail log either way).
constexpr notify::RetryPolicy kCommandLineRetries{3, 2000, 3};
constexpr int kAlertWaitMs = 90000;

CredentialStore* systemStore() {
    return new KeychainCredentialStore(PasswordKeeper::serviceName());
}

bool openLog(ActivityLog& log) {
    const QString path = programFolder() + ActivityLog::fileName();
    if (log.open(path)) return true;
    err(QStringLiteral("Günlük dosyası açılamadı: %1 (%2)")
            .arg(QDir::toNativeSeparators(path), log.errorString()));
    return false;
}

QString unreadableText(const QStringList& keys) {
    return QStringLiteral("Şu ayarların kayıtlı değeri okunamadı; yerlerine varsayılan değerler "
                          "kullanılıyor: %1.")
        .arg(keys.join(QStringLiteral(", ")));
}

}  // namespace

int runBackup(const QStringList& databases, bool allDatabases) {
    StoredSettings s = readStoredSettings();
    // Chosen on the command line: this run's alone, the settings stay.
    if (!databases.isEmpty() || allDatabases) {
        s.request.databaseOn = true;
        s.request.databases = databases;
        s.request.allDatabases = allDatabases;
    }
    if (!s.present) {
        err(QStringLiteral("Kayıtlı ayar yok (%1): önce programı açıp sunucuyu, database'i ve "
                           "hedef sürücüyü ayarlayın.")
                .arg(s.location));
        return kExitUsage;
    }
    if (!s.unreadable.isEmpty()) {
        logDetail(unreadableText(s.unreadable));
        err(unreadableText(s.unreadable));
    }
    if (!s.listProblem.isEmpty()) {
        logDetail(s.listProblem);
        err(s.listProblem);
    }
    ActivityLog log;
    if (!openLog(log)) return kExitFailed;
    // What could not be written is told here, where someone reads it, and
    // fails the command even when the backup itself completed.
    bool unwritten = false;
    auto tellUnwritten = [&unwritten](const QString& why) {
        if (why.isEmpty()) return;
        err(why);
        unwritten = true;
    };
    QString why;
    if (const auto earlier = BackupJob::reportUnfinishedRun(&log, &why))
        err(BackupJob::textUnfinished() + QLatin1Char(' ') + *earlier);
    tellUnwritten(why);

    int status = kExitFailed;
    bool over = false;
    // A run of its own is told by this process: no window or service hears of it.
    const std::unique_ptr<CredentialStore> alertStore(systemStore());
    Alerts alerts(alertStore.get());
    alerts.setRetryPolicy(kCommandLineRetries);
    const QDateTime started = morvane::now();
    bool stopped = false;
    auto* run = new UnattendedRun(s, systemStore(), &log);
    out(QStringLiteral("Yedekleme başlıyor: %1").arg(QDir::toNativeSeparators(run->folder())));
    QObject::connect(run, &UnattendedRun::stageChanged, run, [](const QString& t) { out(t); });
    QObject::connect(run, &UnattendedRun::finished, run,
                     [&, run](bool ok, const QString& reason, const QDateTime& at) {
                         over = true;
                         if (ok) {
                             out(QStringLiteral("Son yedekleme: %1").arg(generalDateTime(at)));
                             status = kExitOk;
                         } else {
                             err(reason);
                             if (!run->passwordProblem().isEmpty()) err(run->passwordProblem());
                         }
                         for (const QString& problem : run->writeProblems()) tellUnwritten(problem);
                         // A command cut short leaves the entry the window's exit leaves.
                         if (stopped) {
                             QString problem;
                             writeLogEntry(log, LogKod::ProgramSonlandi, kEnded, &problem);
                             tellUnwritten(problem);
                         }
                         // The log has this run's code-1 entry when it was good.
                         RecordedBackups recorded = recordedBackups(
                             {log.path(), s.request.backupRoot,
                              s.request.databaseOn ? s.request.databases : QStringList()});
                         if (ok) recorded.runCompleted(at);
                         alerts.send(runNotice(ok, s.request.connection.server,
                                               s.request.databaseOn ? s.request.databases : QStringList(),
                                               reason, started, morvane::now(), run->folder(), recorded));
                         QCoreApplication::exit();
                     });
    bool letGo = false;
    QObject stopContext;
    platform::onStopRequest(&stopContext, [&] {
        // A run that has ended is not cancelled after the fact.
        if (over || letGo) return;
        if (!std::exchange(stopped, true)) {
            // As the window's DURDUR: the run winds down (the server's statement
            // cancelled, no partial archive, this run's raw backup deleted) and
            // is logged as a failure the user chose; finished() above ends the
            // process.
            run->stop();
            return;
        }
        // Asked again while it winds down: let go at once, as the window's exit
        // lets a run go.
        letGo = true;
        run->disconnect();
        run->password().waitForWrites(kPasswordWriteWaitMs);
        delete std::exchange(run, nullptr);
        err(kCancelled);
        QString problem;
        writeLogEntry(log, LogKod::ProgramSonlandi, kEnded, &problem);
        tellUnwritten(problem);
        status = kExitFailed;
        QCoreApplication::exit();
    });
    run->start();
    QCoreApplication::exec();
    if (run) {
        run->password().waitForWrites(kPasswordWriteWaitMs);
        delete run;
    }
    if (!alerts.waitUntilDone(kAlertWaitMs))
        err(QStringLiteral("Yedekleme bildirimi beklenen sürede gönderilemedi; ayrıntı günlüğüne bakın."));
    return unwritten ? kExitFailed : status;
}

int showStatus(bool json) {
    const BackupStatus s = readBackupStatus();
    if (json)
        out(QString::fromUtf8(QJsonDocument(statusJson(s)).toJson(QJsonDocument::Compact)));
    else
        for (const QString& line : statusLines(s)) out(line);
    return statusExitCode(s, morvane::now());
}

int verifyArchives() {
    const QString root = readStoredSettings().request.backupRoot;
    out(QStringLiteral("Arşivler denetleniyor: %1").arg(QDir::toNativeSeparators(root)));
    int good = 0, bad = 0, unchecked = 0;
    // Each database's newest archive that reads back whole: the folders come
    // in date order, so the last one seen.
    QMap<QString, QString> newestGood;
    checkArchives(root, [&](const ArchiveFinding& f) {
        using K = ArchiveFinding::Kind;
        if (!f.database.isEmpty() && !newestGood.contains(f.database)) newestGood.insert(f.database, {});
        switch (f.kind) {
            case K::Good:
                ++good;
                if (!f.database.isEmpty()) newestGood[f.database] = f.path;
                return;
            case K::NoManifest:
                ++unchecked;
                out(QStringLiteral("DENETLENMEDİ: %1 (%2)").arg(f.path, f.detail));
                return;
            case K::Missing:
                out(QStringLiteral("EKSİK: %1 (%2)").arg(f.path, f.detail));
                break;
            case K::Damaged:
                out(QStringLiteral("BOZUK: %1 (%2)").arg(f.path, f.detail));
                break;
            case K::Unreadable:
                out(QStringLiteral("OKUNAMADI: %1 (%2)").arg(f.path, f.detail));
                break;
            case K::BadManifest:
                out(QStringLiteral("İÇERİK DOSYASI OKUNAMADI: %1 (%2)").arg(f.path, f.detail));
                break;
        }
        ++bad;
    });
    for (auto it = newestGood.cbegin(); it != newestGood.cend(); ++it)
        out(it.value().isEmpty()
                ? QStringLiteral("Database %1: sağlam arşivi yok.").arg(it.key())
                : QStringLiteral("Database %1: en yeni sağlam arşivi %2").arg(it.key(), it.value()));
    QString summary = QStringLiteral("%1 arşiv sağlam, %2 sorun").arg(good).arg(bad);
    if (unchecked) summary += QStringLiteral(", içerik dosyası olmayan %1 klasör").arg(unchecked);
    out(summary + QLatin1Char('.'));
    if (bad) {
        err(QStringLiteral("Bozuk ya da eksik arşiv var."));
        return kExitFailed;
    }
    return kExitOk;
}

int runScheduler() {
    SchedulerLock lock;
    qint64 holder = 0;
    if (!lock.tryLock(kSchedulerLockWaitMs, &holder)) {
        err(QStringLiteral("Bu kullanıcının zamanlayıcısı zaten çalışıyor (işlem %1); ikinci bir "
                           "zamanlayıcı başlatılmadı.")
                .arg(holder));
        return kExitFailed;
    }
    ActivityLog log;
    if (!openLog(log)) return kExitFailed;

    SchedulerService service(systemStore, &log);
    // Told as it happens, and the service ends with a failure when it stops.
    bool unwritten = false;
    QObject::connect(&service, &SchedulerService::writeFailed, &service,
                     [&unwritten](const QString& t) {
                         err(t);
                         unwritten = true;
                     });
    QObject::connect(&service, &SchedulerService::settingsProblem, &service,
                     [](const QString& t) { err(t); });
    // What the core says a person must hear of goes to standard error, the
    // journal of a service; the window of the same user hears of it too.
    QObject::connect(&service, &SchedulerService::notice, &service, [](const Notice& n) {
        err(n.kind == Notice::Kind::RunDied ? BackupJob::textUnfinished() + QLatin1Char(' ') + n.text
                                            : n.text);
    });
    QObject::connect(&service, &SchedulerService::runStarted, &service, [](const QString& folder) {
        out(QStringLiteral("Otomatik yedekleme başlıyor: %1").arg(QDir::toNativeSeparators(folder)));
    });
    QObject::connect(&service, &SchedulerService::stageChanged, &service,
                     [](const QString& t) { out(t); });
    QObject::connect(&service, &SchedulerService::runFinished, &service,
                     [](bool ok, const QString&, const QDateTime& at) {
                         if (ok) out(QStringLiteral("Son yedekleme: %1").arg(generalDateTime(at)));
                     });
    platform::onStopRequest(&service, [&] {
        if (service.stop()) err(kCancelled);
        QString problem;
        if (!writeLogEntry(log, LogKod::ProgramSonlandi, kEnded, &problem)) {
            err(problem);
            unwritten = true;
        }
        out(QStringLiteral("Zamanlayıcı durdu."));
        QCoreApplication::exit();
    });

    const StoredSettings s = readStoredSettings();
    out(QStringLiteral("Zamanlayıcı çalışıyor: %1.")
            .arg(periodDays(s.period) ? periodCaption(s.period).trimmed() +
                                            QStringLiteral(", saat ") + s.time
                                      : QStringLiteral("otomatik yedekleme kapalı")));
    service.start();
    const int loop = QCoreApplication::exec();
    // A failure or a gap told just before the stop still goes out.
    if (!service.alerts().waitUntilDone(kAlertWaitMs))
        err(QStringLiteral("Yedekleme bildirimi beklenen sürede gönderilemedi; ayrıntı günlüğüne bakın."));
    return loop == 0 && !unwritten ? kExitOk : kExitFailed;
}

}  // namespace morvane::cli
