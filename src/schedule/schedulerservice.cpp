/*
 * Connects AutomationCore to the unattended runs. The core reads the stored profile by calling
 * loadProfile, asks for a run through runDue, which leads to startRun, and sends its notices and
 * alerts on to this object's signal and to Alerts. start first reports any run left unfinished,
 * then starts the core and ticks once. startRun builds one UnattendedRun at a time from the
 * profile that loadProfile last read, and reports the run's start, stages and result both as
 * signals and back to the core.
 */
#include "schedule/schedulerservice.h"

#include "log/activitylog.h"
#include "log/detaillog.h"
#include "run/backupjob.h"
#include "run/runsettings.h"
#include "run/unattendedrun.h"
#include "schedule/alerts.h"
#include "settings/credentialstore.h"

namespace morvane {

SchedulerService::SchedulerService(StoreFactory stores, ActivityLog* log, QObject* parent)
    : QObject(parent),
      stores_(std::move(stores)),
      log_(log),
      core_(new AutomationCore(AutomationCore::Role::Service, [this] { return loadProfile(); }, this)) {
    // The core gets the activity log's path only when a log was given.
    if (log_) core_->setActivityLog(log_->path());
    connect(core_, &AutomationCore::runDue, this, &SchedulerService::startRun);
    connect(core_, &AutomationCore::notice, this, &SchedulerService::notice);
    // The alert store comes from the factory only when a factory was given. Its parent becomes
    // this service, which then owns it.
    alertStore_ = stores_ ? stores_() : nullptr;
    if (alertStore_) alertStore_->setParent(this);
    alerts_ = new Alerts(alertStore_, this);
    connect(core_, &AutomationCore::alert, alerts_, &Alerts::send);
}

SchedulerService::~SchedulerService() {
    // The core is a child QObject, so it is destroyed only after this body. It is still there to
    // hear runCancelled from stop.
    stop();
}

void SchedulerService::start() {
    // The service may be the only one to start after a power cut: a run it
    // (or anyone) was in the middle of is told now, not when someone logs in.
    QString unwritten;
    if (const auto why = BackupJob::reportUnfinishedRun(log_, &unwritten)) {
        emit earlierRunUnfinished(*why);
        // The core hears of the dead run before its first tick.
        core_->runDied(*why);
    }
    if (!unwritten.isEmpty()) emit writeFailed(unwritten);
    core_->start();
    // Ticking at once means a service started inside the set minute still runs that day's backup.
    core_->tick();
}

void SchedulerService::tick() {
    core_->tick();
}

bool SchedulerService::stop() {
    core_->stop();
    if (!run_) return false;
    // run_ is cleared before the run is deleted, so runInProgress is already false while the run
    // is destroyed.
    delete std::exchange(run_, nullptr);
    core_->runCancelled();
    return true;
}

BackupProfile SchedulerService::loadProfile() {
    profile_ = ProfileStore::load();
    QString problem;
    if (!profile_.present)
        problem = QStringLiteral("Kayıtlı ayar yok (%1): otomatik yedekleme için programı bir kez "
                                 "açıp ayarları yapın.")
                      .arg(profile_.location);
    else if (!profile_.unreadable.isEmpty())
        problem = QStringLiteral("Şu ayarların kayıtlı değeri okunamadı; yerlerine varsayılan "
                                 "değerler kullanılıyor: %1.")
                      .arg(profile_.unreadableKeys().join(QStringLiteral(", ")));
    // Each distinct problem is logged and emitted once. Going back to no problem clears
    // lastProblem_ without saying anything. So missing, missing, fine, missing reports the missing
    // settings twice.
    if (problem != lastProblem_) {
        lastProblem_ = problem;
        if (!problem.isEmpty()) {
            logDetail(problem);
            emit settingsProblem(problem);
        }
    }
    return profile_;
}

void SchedulerService::startRun() {
    // A runDue that arrives while a run is going is dropped, not queued.
    if (run_) return;
    run_ = new UnattendedRun(storedSettingsFrom(profile_), stores_(), log_, this);
    // The lambda keeps its own pointer to the run, because run_ may be cleared by stop or point
    // elsewhere by the time the run finishes.
    UnattendedRun* run = run_;
    core_->runStarted(run->folder());
    connect(run, &UnattendedRun::stageChanged, this, &SchedulerService::stageChanged);
    connect(run, &UnattendedRun::finished, this,
            [this, run](bool ok, const QString& reason, const QDateTime& at) {
                // deleteLater is used because finished comes from the run itself.
                run->deleteLater();
                if (run_ == run) run_ = nullptr;
                const QString password = ok ? QString() : run->passwordProblem();
                // The password problem is added only on failure. Reason "X" with problem "Y"
                // becomes "X\nY".
                const QString why = password.isEmpty() ? reason : reason + QLatin1Char('\n') + password;
                emit runFinished(ok, why, at);
                for (const QString& w : run->writeProblems()) emit writeFailed(w);
                core_->runFinished(ok, why, at);
            });
    emit runStarted(run->folder());
    run->start();
}

}  // namespace morvane
