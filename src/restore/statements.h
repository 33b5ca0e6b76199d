#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace morvane {

// The restore's statements and the rules that shape them, pure text work.
// Names go in brackets with "]]", paths and logical names in N'...' with "''".

// One database file of a backup set, as RESTORE FILELISTONLY lists it.
struct BackupFile {
    QString logical;
    QString physical;
    QChar type;  // 'D' data, 'L' log, others (full-text, filestream) as the server says

    friend bool operator==(const BackupFile&, const BackupFile&) = default;
};

// Where one file of the set goes instead of where it was.
struct FileMove {
    QString logical;
    QString physical;

    friend bool operator==(const FileMove&, const FileMove&) = default;
};

QString fileListStatement(const QString& diskPath);

// Asks the server for the database of this name, compared as the server
// compares names (its collation decides case), whatever state it is in:
// SELECT name, state_desc, recovery_model_desc FROM sys.databases WHERE name = N'...'.
// The name goes in only as that N'...' literal, its quotes doubled, never as
// bare text of the statement.
QString databaseLookupStatement(const QString& database);

// What that statement's answer says about the name.
struct ExistingDatabase {
    QString name;      // as the server spells it
    QString state;     // ONLINE, RESTORING, ...
    QString recovery;  // FULL, SIMPLE, BULK_LOGGED
};
// The database the rows describe; nothing when there were no rows. False
// (the rows are not that answer) when a row lacks its name.
bool parseDatabaseLookup(const QList<QStringList>& rows, std::optional<ExistingDatabase>* found);

// RESTORE DATABASE [database] FROM DISK = N'...' WITH FILE = 1, [REPLACE,]
// [MOVE N'..' TO N'..', ...] STATS = 10.
QString restoreStatement(const QString& database, const QString& diskPath, bool replace,
                         const QList<FileMove>& moves);

// The rows of a FILELISTONLY result (LogicalName, PhysicalName, Type first,
// as the server's result begins); empty when they are not that.
QList<BackupFile> parseFileList(const QList<QStringList>& rows);

// New places for the set's files when it is restored as `target`: each file
// stays in its folder and takes a name derived from the target's. Where the
// old name holds the set's own database name, that part is replaced
// ("Muhasebe_log.ldf" -> "Muhasebe_Geri_log.ldf"); a name that already holds
// the target's stays; otherwise the target's name goes in front ("veri1.ndf"
// -> "Muhasebe_Geri_veri1.ndf"). Characters
// a file name cannot hold become '_'. No two files end up with one name.
QList<FileMove> movesFor(const QList<BackupFile>& files, const QString& source,
                         const QString& target);

// Whether a restore under `target` of a set of `source` keeps the files where
// the set says (the same database) or moves them (a new name).
bool sameDatabaseName(const QString& a, const QString& b);

// The server's own databases, never a restore's target here.
bool isSystemDatabase(const QString& name);

// Why `name` cannot be a restore's target, in Turkish; empty when it can.
QString targetNameProblem(const QString& name);

// The database name a set's archive suggests when nothing else says it: the
// file name without ".z" or ".z.age".
QString databaseFromArchiveName(const QString& archivePath);

}  // namespace morvane
