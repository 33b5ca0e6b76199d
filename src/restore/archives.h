#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

namespace morvane {

// One archive a restore can start from, as its dated folder's manifest
// describes it, or as far as the file itself tells where no manifest lists it.
struct ArchiveChoice {
    QString path;         // the .z file
    QString database;     // the backed-up database: the manifest's source, else the file name
    QString server;       // the server it came from; empty when unknown
    QDate folderDate;     // the dated folder's date; invalid for a file elsewhere
    QDateTime written;    // when it was written: the manifest's time, else the file's
    qint64 size = 0;      // bytes on disk now
    bool listed = false;  // its folder's manifest lists it
    // What the manifest recorded: the archive's size and SHA-256 (32 bytes).
    qint64 listedSize = -1;
    QByteArray sha256;
    // What the manifest says it opens into; -1 when it does not say.
    qint64 rawSize = -1;
    // The manifest lists it as the archive of an extra file, not of a database.
    bool extraFile = false;
    // An age file ("<name>.z.age", or what the manifest says): it opens only
    // with its identity or passphrase.
    bool encrypted = false;
    QString encryption;  // the manifest's encryption field ("age:…"); empty when unknown
};

// The database archives under a backup root (YedekKoku, "<drive>/MorvaneBackup/"):
// the dated folders' database entries, and in folders whose manifest is
// missing or unreadable every ".z" and ".z.age" file, newest first. Archives whose file
// is gone are left out.
QList<ArchiveChoice> listArchives(const QString& backupRoot);

// The database archives of one folder (a dated folder, or a copy of one
// elsewhere): those its manifest lists whose file is there, then every ".z"
// and ".z.age" file it does not list (all of them without a manifest), each
// database's, in the order of their names.
QList<ArchiveChoice> listFolderArchives(const QString& folder);

// Any archive file, with what its folder's manifest says of it, if anything.
ArchiveChoice describeArchive(const QString& path);

// The backup root the settings point at: the drive of "Hedef Surucu" (the
// home folder or the current drive when none is set) and "MorvaneBackup".
QString configuredBackupRoot();

}  // namespace morvane
