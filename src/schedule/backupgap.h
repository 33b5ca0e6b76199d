#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace morvane {

// Whether the backups have a gap, decided from what the program itself wrote
// when a backup completed. "En Son Yedekleme" is no such record: a first
// start writes its own time there, before any backup has been made.

// Where the records are.
struct BackupRecords {
    QString activityLog;  // yedekleme.log: a run that completed left a code-1 entry
    QString backupRoot;   // <target>/MorvaneBackup/: the dated folders' icerik.txt
    // The chosen databases: a verified archive of one in a manifest is a
    // backup of it, and a completed run (code 1: it was good throughout) a
    // backup of every one. Empty (extra files alone): any verified archive.
    QStringList databases;
    // "Tum Databaseler": the databases are those the manifests list. The
    // server's own list is not at hand to a reader of files, and a database
    // that was never backed up here is told by the run's failure instead.
    bool allDatabases = false;
};

// The newest completed backup of one database; invalid: none on record.
struct DatabaseBackup {
    QString database;
    QDateTime lastBackup;
    bool operator==(const DatabaseBackup&) const = default;
};

// What the records say: the newest completed backup of anything, and of
// each chosen database (empty when none is chosen).
struct RecordedBackups {
    QDateTime any;
    QList<DatabaseBackup> databases;

    // A run that completed at `at` backed every database up.
    void runCompleted(const QDateTime& at);
    // The one of `name`; `any` when it is not among them (chosen since).
    QDateTime of(const QString& name) const;
};

struct BackupGap {
    QDateTime lastBackup;  // the newest completed backup on record; invalid: none
    // As overdueDays(): automatic backups are on and none has completed for
    // the period plus a day; -1 when no backup was ever made.
    std::optional<int> overdueDays;

    // The chosen databases that are overdue, each with its own newest
    // backup, in the chosen order; empty when none is chosen.
    QList<DatabaseBackup> overdueDatabases;
    // How many databases were looked at: one names none in the notice (it
    // is the whole run, as before several could be chosen).
    qsizetype databasesLooked = 0;

    bool overdue() const { return overdueDays.has_value(); }
    bool neverBackedUp() const { return !lastBackup.isValid(); }
};

// The newest completed backup on record, of anything and of each chosen
// database: the latest code-1 entry of the activity log (a run that completed
// backed every database up), or the newest verified archive listed in the
// newest dated folder that has one (of that database), whichever is later
// (the log may have been cleared, the folders moved). Invalid when there is
// neither. Reads files, and a backup root may be a slow or absent drive:
// never on the UI thread.
RecordedBackups recordedBackups(const BackupRecords& records);

// The gap now, for the period slider's value `period`, given the newest
// backup on record: the one rule for --status, monitoring and the window.
BackupGap backupGap(const QDateTime& now, int period, const QDateTime& recordedLastBackup);
// The same, reading the records.
BackupGap backupGap(const QDateTime& now, int period, const BackupRecords& records);
// The gap of the chosen databases: a gap when any of them has none; with
// none chosen, that of `recorded.any`. Its days are those of the longest
// overdue one (-1: one was never backed up), its last backup that one's.
BackupGap backupGap(const QDateTime& now, int period, const RecordedBackups& recorded);

// The notice that tells a gap, in Turkish; empty when there is none.
QString gapText(const BackupGap& gap);

}  // namespace morvane
