#include "schedule/schedulerservice.h"

#include "common/clock.h"
#include "log/detaillog.h"
#include "run/backupjob.h"
#include "run/runsettings.h"
#include "run/unattendedrun.h"
#include "schedule/scheduler.h"

namespace morvane {

SchedulerService::SchedulerService(StoreFactory stores, ActivityLog* log, QObject* parent)
    : QObject(parent), stores_(std::move(stores)), log_(log) {
    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, &SchedulerService::tick);
}

SchedulerService::~SchedulerService() {
    stop();
}

void SchedulerService::start() {
    // The service may be the only one to start after a power cut: a run it
    // (or anyone) was in the middle of is told now, not when someone logs in.
    QString unwritten;
    if (const auto why = BackupJob::reportUnfinishedRun(log_, &unwritten))
        emit earlierRunUnfinished(*why);
    if (!unwritten.isEmpty()) emit writeFailed(unwritten);
    timer_.start();
    tick();
}

bool SchedulerService::stop() {
    timer_.stop();
    if (!run_) return false;
    delete std::exchange(run_, nullptr);
    return true;
}

void SchedulerService::tick() {
    if (run_) return;
    const QDateTime t = morvane::now();
    const StoredSettings s = readStoredSettings();

    QString problem;
    if (!s.present)
        problem = QStringLiteral("Kayıtlı ayar yok (%1): otomatik yedekleme için programı bir kez "
                                 "açıp ayarları yapın.")
                      .arg(s.location);
    else if (!s.unreadable.isEmpty())
        problem = QStringLiteral("Şu ayarların kayıtlı değeri okunamadı; yerlerine varsayılan "
                                 "değerler kullanılıyor: %1.")
                      .arg(s.unreadable.join(QStringLiteral(", ")));
    if (problem != lastProblem_) {
        lastProblem_ = problem;
        if (!problem.isEmpty()) {
            logDetail(problem);
            emit settingsProblem(problem);
        }
    }
    if (!s.present) return;
    if (!schedule_.due(t, s.period, s.time, s.lastBackup)) return;

    run_ = new UnattendedRun(s, stores_(), log_, this);
    UnattendedRun* run = run_;
    connect(run, &UnattendedRun::stageChanged, this, &SchedulerService::stageChanged);
    connect(run, &UnattendedRun::finished, this,
            [this, run](bool ok, const QString& reason, const QDateTime& at) {
                run->deleteLater();
                if (run_ == run) run_ = nullptr;
                const QString password = ok ? QString() : run->passwordProblem();
                emit runFinished(ok, password.isEmpty() ? reason : reason + QLatin1Char('\n') + password,
                                 at);
                for (const QString& why : run->writeProblems()) emit writeFailed(why);
            });
    emit runStarted(run->folder());
    run->start();
}

}  // namespace morvane
