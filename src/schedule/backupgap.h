#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace morvane {

// Whether the backups have a gap, decided from what the program itself wrote
// when a backup completed. "En Son Yedekleme" is no such record: a first
// start writes its own time there, before any backup has been made.

// Where the records are.
struct BackupRecords {
    QString activityLog;  // yedekleme.log: a run that completed left a code-1 entry
    QString backupRoot;   // <target>/MorvaneBackup/: the dated folders' icerik.txt
    // The database the backups are of: a verified archive of it in a
    // manifest is a backup. Empty (extra files alone): any verified archive.
    QString database;
};

struct BackupGap {
    QDateTime lastBackup;  // the newest completed backup on record; invalid: none
    // As overdueDays(): automatic backups are on and none has completed for
    // the period plus a day; -1 when no backup was ever made.
    std::optional<int> overdueDays;

    bool overdue() const { return overdueDays.has_value(); }
    bool neverBackedUp() const { return !lastBackup.isValid(); }
};

// The newest completed backup on record: the latest code-1 entry of the
// activity log, or the newest verified archive listed in the newest dated
// folder that has one, whichever is later (the log may have been cleared, the
// folders moved). Invalid when there is neither. Reads files, and a backup
// root may be a slow or absent drive: never on the UI thread.
QDateTime recordedLastBackup(const BackupRecords& records);

// The gap now, for the period slider's value `period`, given the newest
// backup on record: the one rule for --status, monitoring and the window.
BackupGap backupGap(const QDateTime& now, int period, const QDateTime& recordedLastBackup);
// The same, reading the records.
BackupGap backupGap(const QDateTime& now, int period, const BackupRecords& records);

// The notice that tells a gap, in Turkish; empty when there is none.
QString gapText(const BackupGap& gap);

}  // namespace morvane
