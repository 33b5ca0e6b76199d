#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace morvane::cli {

// What --status tells, read from the settings, the activity log, the
// manifests of the dated folders and the detail log.
struct BackupStatus {
    bool configured = false;  // settings have been written
    bool databaseOn = false;
    QString database;  // the stored name; empty when none
    QString server;
    int extraFiles = 0;
    QString backupRoot;
    int period = 0;
    QString time;
    QDateTime lastBackup;  // the newest completed backup on record; invalid when none
    // Days since the last backup when it is overdue (-1: no backup was ever made).
    std::optional<int> overdueDays;
    // The last run (the latest completion or failure in the activity log) failed.
    bool lastRunFailed = false;
    QString failureAt;       // the failure entry's date and time, as the log has it
    QString failureMessage;  // its text (the status line's at the time)
    QStringList failureReason;  // the detail log's lines for it
    bool schedulerService = false;  // a scheduler service holds this user's lock
    bool logUnreadable = false;     // the activity log is there but could not be read
    QString remoteTarget;           // "Uzak Kopya"; empty: no copy off the machine
    // Each database backed up (every one the manifests know, for "every
    // user database"): its newest verified archive, and whether it is overdue.
    struct Database {
        QString name;
        QDateTime lastBackup;  // invalid: none on record
        std::optional<int> overdueDays;  // as overdueDays above
        QDateTime lastRemoteCopy;  // when it last reached the copy off the machine; invalid: never
    };
    QList<Database> databases;

    bool problem() const {
        for (const Database& d : databases)
            if (d.overdueDays) return true;
        return overdueDays.has_value() || lastRunFailed;
    }
};

// The state now. `activityLog` and `detailLog` are the program folder's files.
BackupStatus readBackupStatus(const QString& activityLog, const QString& detailLog);
BackupStatus readBackupStatus();

QStringList statusLines(const BackupStatus& s);
QJsonObject statusJson(const BackupStatus& s);

// --status's exit status, as monitoring plugins give theirs.
inline constexpr int kStatusOk = 0;
inline constexpr int kStatusWarning = 1;   // past the period: a gap is coming
inline constexpr int kStatusCritical = 2;  // the last run failed, or a gap (the period plus a day)
inline constexpr int kStatusUnknown = 3;   // no settings, or an activity log that cannot be read
int statusExitCode(const BackupStatus& s, const QDateTime& now);

// The lines of the detail log that give the reason of a failure logged at
// `at` (the activity log's minute, "dd.MM.yyyy HH:mm") with `message`: a
// run's failure block, or what else was written in that minute.
QStringList failureReason(const QStringList& detailLines, const QString& at, const QString& message);

}  // namespace morvane::cli
