#include "schedule/automationcore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileSystemWatcher>
#include <QUuid>

#include "common/background.h"
#include "common/clock.h"
#include "common/paths.h"
#include "common/texts.h"
#include "log/detaillog.h"
#include "platform/machinelock.h"
#include "platform/untrustedfile.h"
#include "schedule/alerts.h"
#include "schedule/backupgap.h"
#include "schedule/schedulerlock.h"
#include "settings/settingsstore.h"

namespace morvane {

namespace {
// A notice is a line of Turkish: anything longer is not one of ours.
constexpr qint64 kNoticeCap = 64 * 1024;

QString noticePath() {
    return programFolder() + AutomationCore::noticeFileName();
}

// Whether this process is the one to send today's gap: true once a day in
// all, the day kept in a small file of the program folder under a lock, so
// that neither a restart nor the other process sends it again. A file that
// cannot be used leaves the gap sent rather than never.
bool claimGapAlert(const QDateTime& now) {
    const QString folder = programFolder();
    const QString path = folder + AutomationCore::alertStateFileName();
    platform::MachineLock lock;
    QString why;
    switch (lock.tryLock(folder, AutomationCore::alertStateFileName() + QStringLiteral(".lock"), &why)) {
        case platform::MachineLock::Result::Taken:
            break;
        case platform::MachineLock::Result::Held:
            return false;  // the other process is sending it now
        case platform::MachineLock::Result::Refused:
            logDetail(why);
            break;
    }
    const platform::UntrustedRead r = platform::readUntrusted(path, 4096);
    if (r.outcome == platform::UntrustedFile::Outcome::Opened) {
        const QString first = QString::fromUtf8(r.data).section(QLatin1Char('\n'), 0, 0).trimmed();
        const QDateTime sent = QDateTime::fromString(first.section(QLatin1Char('\t'), 1), Qt::ISODate);
        if (first.startsWith(QLatin1String("gap\t")) && sent.isValid() && sent.date() == now.date())
            return false;
    }
    const QByteArray data = QStringLiteral("gap\t%1\n").arg(now.toString(Qt::ISODate)).toUtf8();
    if (!platform::replaceFile(path, platform::FileRights::Private,
                               [&data](QFileDevice& f) { return f.write(data) == data.size(); }, &why))
        logDetail(QStringLiteral("Uyarı durum dosyası yazılamadı: %1: %2")
                      .arg(QDir::toNativeSeparators(path), why));
    return true;
}
}  // namespace

AutomationCore::AutomationCore(Role role, ProfileSource profile, QObject* parent)
    : QObject(parent),
      role_(role),
      profile_(std::move(profile)),
      // Unique among the processes and the cores of this user, so that a
      // core passes over its own notices and no one else's.
      writer_(QStringLiteral("%1-%2")
                  .arg(QCoreApplication::applicationPid())
                  .arg(QUuid::createUuid().toString(QUuid::Id128).left(12))) {
    qRegisterMetaType<Notice>();
    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, &AutomationCore::tick);
}

AutomationCore::~AutomationCore() = default;

QString AutomationCore::noticeFileName() {
    return QStringLiteral("yedekleme-bildirim");
}

QString AutomationCore::alertStateFileName() {
    return QStringLiteral("yedekleme-uyari");
}

bool AutomationCore::sendsGaps() const {
    // Both look at the gap; the service sends it while it runs, so that the
    // window beside it does not send it a second time.
    return role_ == Role::Service || !serviceSchedules_;
}

notify::Notice AutomationCore::factsOf(notify::Notice::Kind kind) const {
    const BackupProfile p = profile_();
    notify::Notice n;
    n.kind = kind;
    n.server = p.server;
    if (p.databaseOn) n.databases = p.databases;
    for (const QString& db : std::as_const(n.databases)) n.lastBackups.push_back({db, recorded_.of(db)});
    return n;
}

void AutomationCore::start() {
    if (started_) return;
    started_ = true;
    if (role_ == Role::Window) {
        // What was said before this window started is older news: its own
        // look at the records tells what still holds.
        readNotices(true);
        watcher_ = new QFileSystemWatcher(this);
        watcher_->addPath(QDir::cleanPath(programFolder()));
        connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { readNotices(false); });
    }
    for (const Notice& n : std::exchange(pending_, {})) emit notice(n);
    const BackupProfile p = profile_();
    if (role_ == Role::Window) followService(p);
    if (p.present) checkGap(p);
    timer_.start();
}

void AutomationCore::stop() {
    timer_.stop();
    started_ = false;
    stopped_ = true;
    pending_.clear();
    delete std::exchange(watcher_, nullptr);
}

void AutomationCore::tick() {
    const QDateTime t = morvane::now();
    emit ticked(t);
    if (stopped_) return;
    if (role_ == Role::Window && started_) readNotices(false);
    if (listRetryAt_.isValid() && t >= listRetryAt_) {
        listRetryAt_ = {};
        emit listRetryDue();
    }
    const BackupProfile p = profile_();
    const bool byService = role_ == Role::Window && followService(p);
    if (!p.present) return;
    if (started_ && gapToldOn_ != t.date()) checkGap(p);
    if (running_ || byService) return;
    // A stored time that could not be read runs at the default time: the
    // backups go on, and the front end has said why.
    QString at = p.time;
    if (!normalizeTime(at)) at = ayarkey::YedeklemeSaati.defaultValue;
    if (schedule_.due(t, p.period, at, p.lastBackup)) emit runDue();
}

void AutomationCore::runStarted(const QString& folder) {
    running_ = true;
    runStartedAt_ = morvane::now();
    runFolder_ = folder;
}

void AutomationCore::runFinished(bool ok, const QString& reason, const QDateTime& completedAt) {
    running_ = false;
    // A success stays quiet at the desk (the status line and the icon say
    // it); a failure is told, whoever started the run.
    // A completed run was good throughout: a backup of every database of it.
    if (ok) {
        recorded_.runCompleted(completedAt);
        if (!runCompletedHere_.isValid() || completedAt > runCompletedHere_) runCompletedHere_ = completedAt;
    }
    if (!stopped_) {
        // Every run of this process's goes to the channels: "hepsi" tells the good ones too.
        const notify::Notice facts = factsOf(notify::Notice::Kind::RunOk);
        emit alert(runNotice(ok, facts.server, facts.databases, reason, runStartedAt_,
                             morvane::now(), runFolder_, recorded_));
    }
    if (ok) return;
    tell({Notice::Kind::RunFailed, QStringLiteral("YEDEKLEME İŞLEMİ YAPILAMADI ! ") + reason});
}

void AutomationCore::runDied(const QString& reason) {
    if (!stopped_) {
        notify::Notice n = factsOf(notify::Notice::Kind::DeadRun);
        n.reason = reason;
        emit alert(n);
    }
    tell({Notice::Kind::RunDied, reason});
}

void AutomationCore::listRead(bool ok, bool retry) {
    listRetryAt_ = !ok && retry ? morvane::now().addSecs(kListRetrySecs) : QDateTime();
}

bool AutomationCore::followService(const BackupProfile& p) {
    const bool runs = SchedulerLock::heldElsewhere();
    // The service's runs move the stored last-backup time on: the window
    // shows it, and once it schedules again it must not repeat a backup.
    if (runs || serviceSchedules_) {
        if (const auto v = SettingsStore().value(ayarkey::EnSonYedekleme)) {
            const QDateTime last = parseGeneralDateTime(*v);
            if (last.isValid() && (!p.lastBackup.isValid() || last > p.lastBackup))
                emit lastBackupMoved(last);
        }
    }
    if (runs != serviceSchedules_) {
        serviceSchedules_ = runs;
        emit schedulerChanged(runs);
    }
    return runs;
}

void AutomationCore::checkGap(const BackupProfile& p) {
    const QDateTime t = morvane::now();
    if (recordsReadOn_ != t.date()) {
        // The records are read afresh at start and on each new day (another
        // process's runs are in them), on a worker: the backup root may be a
        // slow or absent drive. The decision follows their arrival.
        if (!recordsReader_)
            recordsReader_ = std::make_unique<BackgroundTask>(this, BackgroundTask::Ending::Detach);
        if (recordsReader_->running()) return;
        // Every chosen database has its own gap; with "Tum Databaseler",
        // every one the manifests list.
        const BackupRecords records{
            activityLog_, backupRoot(p.target),
            p.databaseOn && !p.allUserDatabases ? p.databases : QStringList(),
            p.databaseOn && p.allUserDatabases};
        recordsReader_->start(
            [records](const BackgroundTask::Handle&) { return recordedBackups(records); },
            [this, day = t.date()](RecordedBackups read) {
                recordsReadOn_ = day;
                // A run reported here may have ended meanwhile.
                read.runCompleted(runCompletedHere_);
                recorded_ = read;
                if (stopped_) return;
                const BackupProfile now = profile_();
                if (gapToldOn_ != morvane::now().date()) checkGap(now);
                emit gapChecked(backupGap(morvane::now(), now.period, recorded_).overdue());
            });
        return;
    }
    const BackupGap gap = backupGap(t, p.period, recorded_);
    if (!gap.overdue()) return;
    gapToldOn_ = t.date();
    const QString why = gapText(gap);
    logDetail(why);
    tell({Notice::Kind::Gap, why});
    if (!stopped_ && sendsGaps() && claimGapAlert(t)) {
        notify::Notice n = factsOf(notify::Notice::Kind::Gap);
        n.reason = why;
        // Of several databases, the alert names those overdue, each with its last backup.
        if (gap.databasesLooked > 1) {
            n.databases.clear();
            n.lastBackups.clear();
            for (const DatabaseBackup& d : gap.overdueDatabases) {
                n.databases << d.database;
                n.lastBackups.push_back({d.database, d.lastBackup});
            }
        }
        emit alert(n);
    }
}

void AutomationCore::tell(Notice n) {
    if (stopped_) return;
    if (!n.elsewhere) writeNotice(n);
    if (!started_) {
        pending_ << n;
        return;
    }
    emit notice(n);
}

void AutomationCore::writeNotice(const Notice& n) {
    const QString id = QString::number(++written_);
    const QByteArray data = QStringLiteral("%1\t%2\t%3\t%4\n%5")
                                .arg(writer_, id)
                                .arg(int(n.kind))
                                .arg(n.failure ? 1 : 0)
                                .arg(n.text)
                                .toUtf8();
    QString why;
    // Read by this user's window alone.
    if (!platform::replaceFile(noticePath(), platform::FileRights::Private,
                     [&data](QFileDevice& f) { return f.write(data) == data.size(); }, &why))
        logDetail(QStringLiteral("Bildirim dosyası yazılamadı: %1: %2")
                      .arg(QDir::toNativeSeparators(noticePath()), why));
}

void AutomationCore::readNotices(bool baseline) {
    const platform::UntrustedRead r = platform::readUntrusted(noticePath(), kNoticeCap);
    if (r.outcome != platform::UntrustedFile::Outcome::Opened) return;
    const QString all = QString::fromUtf8(r.data);
    const qsizetype end = all.indexOf(QLatin1Char('\n'));
    if (end < 0) return;
    const QStringList head = all.left(end).split(QLatin1Char('\t'));
    if (head.size() < 4) return;
    const QString id = head[0] + QLatin1Char('/') + head[1];
    if (id == lastSeen_) return;
    lastSeen_ = id;
    if (baseline || head[0] == writer_) return;
    Notice n;
    const int kind = head[2].toInt();
    if (kind < int(Notice::Kind::RunFailed) || kind > int(Notice::Kind::Gap)) return;
    n.kind = Notice::Kind(kind);
    n.failure = head[3] == QLatin1String("1");
    n.text = all.mid(end + 1);
    n.elsewhere = true;
    if (n.text.trimmed().isEmpty()) return;
    // A gap is told once a day, whether this process or another found it.
    if (n.kind == Notice::Kind::Gap) {
        const QDate today = morvane::now().date();
        if (gapToldOn_ == today) return;
        gapToldOn_ = today;
    }
    tell(n);
}

}  // namespace morvane
