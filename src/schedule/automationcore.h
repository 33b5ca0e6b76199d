#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

#include "notify/notice.h"
#include "profile/backupprofile.h"
#include "schedule/backupgap.h"
#include "schedule/scheduler.h"

class QFileSystemWatcher;

namespace morvane {

class BackgroundTask;

// Something a person must hear of. The window shows it in the notification
// area, the scheduler service writes it to its standard error (the journal),
// and later channels (mail, a web hook) can take the same signal.
struct Notice {
    enum class Kind {
        RunFailed,  // a backup ended without its archives
        RunDied,    // a backup died with its process (a crash, a power cut)
        Gap,        // no backup has completed for the period plus a day
    };
    Kind kind = Kind::RunFailed;
    QString text;  // Turkish, whole; what to do first where there is something to do
    bool failure = true;
    // Told by another process of this user (the scheduler service, for the
    // window): it reached this one through the program folder.
    bool elsewhere = false;
};

// The one brain of the window and the scheduler service: the scheduler's
// tick, who schedules, the quiet retry of a failed start-up reading of the
// database list, the gap in the backups (at start, then once a day), and
// what needs telling. The front ends run the backups it asks for and show
// what it says; they decide nothing of this themselves.
//
// Every notice is also written to the program folder (`noticeFileName()`),
// so that the window of the same user hears of the service's failures and
// gaps: it watches that file, and looks at it on every tick besides.
class AutomationCore : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Window,   // leaves scheduling to the scheduler service while it runs
        Service,  // schedules; holds the scheduler's lock (see SchedulerLock)
    };
    static constexpr int kTickMs = 59000;
    // How long a failed start-up reading of the list waits to be tried again.
    static constexpr qint64 kListRetrySecs = 3 * 60;
    // The user's choices now: the window's controls, or the stored settings.
    using ProfileSource = std::function<BackupProfile()>;

    AutomationCore(Role role, ProfileSource profile, QObject* parent = nullptr);
    ~AutomationCore() override;

    // The activity log whose code-1 entries are the backups on record.
    void setActivityLog(const QString& path) { activityLog_ = path; }
    // The 59-second timer (the window names it timOtoYedek).
    QTimer* timer() { return &timer_; }

    // From now on notices are told (those said before come now, in order),
    // the gap is looked at, and the timer runs.
    void start();
    // No more ticks and no more notices.
    void stop();
    bool started() const { return started_; }
    // One tick, for the timer and for tests.
    void tick();

    // What the front end reports; `folder` is the dated folder the run writes into.
    void runStarted(const QString& folder = QString());
    // A run let go before its end (the front end stops): it reports nothing.
    void runCancelled() { running_ = false; }
    void runFinished(bool ok, const QString& reason, const QDateTime& completedAt);
    void runDied(const QString& reason);
    // A reading of the database list ended; a failed one that left the list
    // empty is tried again quietly, from the tick, until one succeeds.
    void listRead(bool ok, bool retry);

    bool runInProgress() const { return running_; }
    bool serviceSchedules() const { return serviceSchedules_; }

    static QString noticeFileName();
    // Where the last gap sent by mail or hook is remembered, so that a gap
    // goes out once a day whichever process finds it and however often
    // they start.
    static QString alertStateFileName();

signals:
    // Every tick, before anything else: the front end follows the day.
    void ticked(const QDateTime& now);
    // A backup is due now: the front end starts one.
    void runDue();
    // The list's quiet retry is due.
    void listRetryDue();
    // The window's view of who schedules changed (Window role only).
    void schedulerChanged(bool byService);
    // The scheduler service's runs moved the stored last backup on.
    void lastBackupMoved(const QDateTime& at);
    // The gap has been decided from freshly read records.
    void gapChecked(bool overdue);
    void notice(const Notice& n);
    // What goes to the channels away from the desk (mail, web hook): the
    // result of every run of this process's, good or failed, a run that
    // died, and a gap, this last only from the process that sends gaps (the
    // scheduler service while it runs, otherwise the window) and at most
    // once a day between them. Never one of another process's notices: that
    // process sends its own.
    void alert(const morvane::notify::Notice& n);

private:
    void tell(Notice n);
    void checkGap(const BackupProfile& p);
    bool followService(const BackupProfile& p);
    void writeNotice(const Notice& n);
    void readNotices(bool baseline);
    bool sendsGaps() const;
    notify::Notice factsOf(notify::Notice::Kind kind) const;

    Role role_;
    ProfileSource profile_;
    QString activityLog_;
    QTimer timer_;
    BackupSchedule schedule_;
    bool started_ = false;
    bool stopped_ = false;
    bool running_ = false;
    bool serviceSchedules_ = false;
    QList<Notice> pending_;  // said before start()
    QDateTime listRetryAt_;
    // The newest backup on record of each chosen database (activity log,
    // manifests), read on a worker at start and once a day, moved on by the
    // runs reported here.
    std::unique_ptr<BackgroundTask> recordsReader_;
    RecordedBackups recorded_;
    QDateTime runCompletedHere_;  // the newest good run reported here
    QDate recordsReadOn_;
    QDate gapToldOn_;  // a gap is told once a day, by whichever process finds it
    // The run under way: when it started and where it writes.
    QDateTime runStartedAt_;
    QString runFolder_;
    // The notices of other processes.
    QString writer_;    // this core's name in the notice file
    quint64 written_ = 0;
    QString lastSeen_;  // the newest notice already seen or said
    QFileSystemWatcher* watcher_ = nullptr;
};

}  // namespace morvane

Q_DECLARE_METATYPE(morvane::Notice)
