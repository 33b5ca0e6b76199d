#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "archive/manifest.h"
#include "common/period.h"
#include "log/detaillog.h"

namespace morvane {

// The clean-up of old backups. A dated folder (named yyyyMMdd, a real date) is
// kept while its date lies within the last `keepDays` days counting today;
// older ones are deleted, except
//  - folders that are not provably ours: another name, a link, no readable
//    manifest, a manifest line it cannot read, or anything in the folder that
//    the manifest does not list as it is;
//  - for each database (name and server), the newest folder holding a verified
//    archive of it, so the last good backup survives however long runs fail;
//  - folders dated after today: the clock may have gone back, so they are
//    left alone and never count as the newest backup of anything.
//  - while the backups are copied off the machine ("Uzak Kopya"), folders
//    whose verified archives the manifest does not record as on the remote:
//    the only copy of those backups is here.
// A clock that has jumped forward would make every folder look old: when
// today lies further beyond the newest dated folder and the last completed
// backup than the period between backups plus the days kept, the pass
// deletes nothing and says why.
// Only the files the manifest lists, then the manifest, then the empty folder
// are removed; never a recursive delete.

// The setting's value that keeps everything; any value below 1 does.
inline constexpr int kKeepEverything = 0;

// One thing directly inside a dated folder.
struct FolderItem {
    QString name;
    qint64 size = 0;
    bool plainFile = true;  // false: a folder, a link or a device
};

// One entry under the backup root as the decision sees it.
struct BackupFolder {
    QString name;
    bool link = false;        // a symbolic link or junction rather than a folder
    QString listError;        // set when its contents could not be listed
    Manifest manifest;        // read only for folders named as a date
    QList<FolderItem> items;  // everything in it, the manifest included
};

enum class RetentionVerdict {
    Keep,      // within the limit, the run's own, or no limit
    Future,    // dated after today: left alone, told, counted for nothing
    Delete,    // older than the limit, ours, and no database's last good backup
    LastGood,  // older than the limit but the newest verified backup of a database
    NotOurs,   // left alone: not a dated folder of ours
    NotOnRemote,  // older than the limit, but its copy off the machine is not confirmed
};

struct FolderVerdict {
    QString name;
    RetentionVerdict verdict = RetentionVerdict::Keep;
    QString reason;      // NotOurs: why; LastGood: the databases, "Muhasebe (SUNUCU)"
    QStringList remove;  // Delete: the listed files present, the manifest last
};

// The pure decision, one verdict per folder in name order. `runDate` is the
// dated folder of the run that just ended: never deleted in the same pass.
// `remoteCopy`: the backups are copied off the machine, and a folder not yet
// copied is kept (NotOnRemote).
QList<FolderVerdict> decideRetention(const QList<BackupFolder>& folders, const QDate& today,
                                     int keepDays, const QDate& runDate = {},
                                     bool remoteCopy = false);

// The oldest date still kept; invalid when everything is kept.
QDate oldestKeptDate(const QDate& today, int keepDays);

// What besides the folders tells whether today's date can be trusted.
struct BackupHistory {
    // Days between automatic backups; when they are off, the longest period
    // the program offers (a week).
    int periodDays = kLongestPeriodDays;
    QDateTime lastBackup;  // "En Son Yedekleme"; invalid when not known
};

// Why today's date must not be trusted with deleting anything, as the
// detail log says it; empty when it may be. The run's own folder (`runDate`)
// is no evidence: it is dated by the same clock.
QString clockDoubt(const QList<BackupFolder>& folders, const QDate& today, int keepDays,
                   const QDate& runDate, const BackupHistory& history);

// What lies under the backup root (the "MorvaneBackup" folder, as the run's
// RunRequest::backupRoot names it); plain files there are not folders and are
// left out.
QList<BackupFolder> scanBackupRoot(const QString& root);

struct RetentionResult {
    QStringList deleted;  // folder names
    QStringList failed;   // folder names that could not be deleted (a warning each)
    QStringList lines;    // what was written to the detail log, in order
};

// Carries out the verdicts and writes one detail-log line per deleted,
// protected, foreign or undeletable folder. A failure never stops the pass.
RetentionResult applyRetention(const QString& root, const QList<FolderVerdict>& verdicts,
                               const DetailLog& log);

// The whole pass as the run calls it at its end, after a run whose archives
// were all verified: scan, decide with today's date from the clock, apply;
// nothing is deleted when the clock is in doubt (clockDoubt).
// Does nothing (and writes nothing) when keepDays < 1.
RetentionResult removeOldBackups(const QString& root, int keepDays, const DetailLog& log,
                                 const QDate& runDate = {}, const BackupHistory& history = {},
                                 bool remoteCopy = false);

// When a database last reached the copy off the machine: the newest remote
// time the manifests under `root` record for a verified archive of it that
// is on the remote (ManifestEntry::onRemote). The one place --status and the
// metrics read it from, so that it is what the folders themselves say.
struct RemoteCopyTime {
    QString database;
    QString server;
    QDateTime at;
    QString folder;  // the dated folder's name
};
// One per database (name and server) with a copy, by name, then server.
QList<RemoteCopyTime> lastRemoteCopies(const QString& root);

// What compressions killed with their run left under the backup root: the
// temporary archives (isArchiveTemporaryName) in the dated folders. Only for
// a run that holds the root's lock, so that no run is writing any of them.
// A file goes only when it and its folder are this user's and neither is a
// link (a folder that is a link is not looked into); one detail-log line per
// file found, removed or not.
struct LeftoverResult {
    QStringList removed;  // paths
    QStringList kept;     // paths left alone or that could not be removed
};
LeftoverResult removeLeftoverTemporaries(const QString& root, const DetailLog& log);

}  // namespace morvane
