/*
 * Builds the server's restore statements and reads its answers, as text work only. Identifiers go
 * through bracketed() and every path, logical name or looked-up name goes through
 * unicodeLiteral(), so no input lands bare in a statement. movesFor() gives each file of a backup
 * set a new physical name from the target database's name, so a restore under another name gets
 * its own file names. The parsers turn result rows into structs and give an empty or false answer
 * when the rows have the wrong shape.
 */
#include "restore/statements.h"

#include <QFileInfo>
#include <QSet>
#include <algorithm>

namespace morvane {

namespace {

// Each ']' is doubled so the name cannot close the identifier early: "a]b" becomes "[a]]b]".
QString bracketed(QString name) {
    return QLatin1Char('[') + name.replace(QLatin1Char(']'), QStringLiteral("]]")) +
           QLatin1Char(']');
}

// Each quote is doubled inside the literal: "O'Neil" becomes N'O''Neil'.
QString unicodeLiteral(QString text) {
    return QStringLiteral("N'") + text.replace(QLatin1Char('\''), QStringLiteral("''")) +
           QLatin1Char('\'');
}

// A database name as part of a file name on either kind of server: the
// characters Windows refuses (and '/', which no system takes) become '_', and
// so do the dots and spaces Windows drops from a name's end.
QString fileNamePart(const QString& name) {
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    QString out = name;
    for (QChar& c : out)
        if (c.unicode() < 0x20 || forbidden.contains(c)) c = QLatin1Char('_');
    // Only the trailing run of dots and spaces changes; "Db. " becomes "Db__" and inner dots stay.
    for (qsizetype i = out.size() - 1;
         i >= 0 && (out[i] == QLatin1Char('.') || out[i] == QLatin1Char(' ')); --i)
        out[i] = QLatin1Char('_');
    return out;
}

}  // namespace

QString fileListStatement(const QString& diskPath) {
    return QStringLiteral("RESTORE FILELISTONLY FROM DISK = %1").arg(unicodeLiteral(diskPath));
}

QString databaseLookupStatement(const QString& database) {
    return QStringLiteral(
               "SELECT name, state_desc, recovery_model_desc FROM sys.databases WHERE name = %1")
        .arg(unicodeLiteral(database));
}

bool parseDatabaseLookup(const QList<QStringList>& rows, std::optional<ExistingDatabase>* found) {
    found->reset();
    // No rows is a valid answer (the server has no such database): true, with `found` left empty.
    if (rows.isEmpty()) return true;
    const QStringList& row = rows.first();
    if (row.isEmpty() || row[0].isEmpty()) return false;
    *found = ExistingDatabase{row[0], row.value(1), row.value(2)};
    return true;
}

QString restoreStatement(const QString& database, const QString& diskPath, bool replace,
                         const QList<FileMove>& moves) {
    QStringList options;
    // REPLACE comes first and "STATS = 10" is always added last, so the WITH list is never empty.
    if (replace) options << QStringLiteral("REPLACE");
    for (const FileMove& m : moves)
        options << QStringLiteral("MOVE %1 TO %2")
                       .arg(unicodeLiteral(m.logical), unicodeLiteral(m.physical));
    options << QStringLiteral("STATS = 10");
    return QStringLiteral("RESTORE DATABASE %1 FROM DISK = %2 WITH %3")
        .arg(bracketed(database), unicodeLiteral(diskPath), options.join(QStringLiteral(", ")));
}

QList<BackupFile> parseFileList(const QList<QStringList>& rows) {
    QList<BackupFile> files;
    for (const QStringList& row : rows) {
        // One malformed row throws away the whole result, so callers never get a partial file
        // list.
        if (row.size() < 3 || row[0].isEmpty() || row[1].isEmpty() || row[2].isEmpty()) return {};
        files.push_back({row[0], row[1], row[2].at(0).toUpper()});
    }
    return files;
}

QList<FileMove> movesFor(const QList<BackupFile>& files, const QString& source,
                         const QString& target) {
    const QString part = fileNamePart(target);
    QList<FileMove> moves;
    QSet<QString> taken;
    for (const BackupFile& f : files) {
        // The server's own paths: '\' on Windows, '/' on Linux.
        const qsizetype sep = std::max(f.physical.lastIndexOf(QLatin1Char('/')),
                                       f.physical.lastIndexOf(QLatin1Char('\\')));
        const QString folder = f.physical.left(sep + 1);
        const QString name = f.physical.mid(sep + 1);
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // `dot > 0` keeps a name such as ".ldf" whole as its base, with no extension.
        const QString base = dot > 0 ? name.left(dot) : name;
        const QString ext = dot > 0 ? name.mid(dot) : QString();
        QString newBase = base;
        // With source "Muhasebe" and target "Muhasebe_Geri", "Muhasebe_log.ldf" becomes
        // "Muhasebe_Geri_log.ldf"; every case-insensitive match of the source is replaced.
        if (!source.isEmpty() && base.contains(source, Qt::CaseInsensitive))
            newBase.replace(source, part, Qt::CaseInsensitive);
        else if (!base.contains(part, Qt::CaseInsensitive))
            newBase = part + QLatin1Char('_') + base;
        QString physical = folder + newBase + ext;
        // Names are compared case-folded; a second file that maps to "X.mdf" becomes "X_2.mdf",
        // then "X_3.mdf", and so on.
        for (int n = 2; taken.contains(physical.toCaseFolded()); ++n)
            physical = folder + newBase + QLatin1Char('_') + QString::number(n) + ext;
        taken.insert(physical.toCaseFolded());
        moves.push_back({f.logical, physical});
    }
    return moves;
}

bool sameDatabaseName(const QString& a, const QString& b) {
    return a.toCaseFolded() == b.toCaseFolded();
}

bool isSystemDatabase(const QString& name) {
    for (const char* system : {"master", "model", "msdb", "tempdb"})
        if (sameDatabaseName(name, QLatin1String(system))) return true;
    return false;
}

QString targetNameProblem(const QString& name) {
    if (name.trimmed().isEmpty())
        return QStringLiteral("Geri yüklenecek database'in adını yazın ya da listeden seçin.");
    if (name != name.trimmed())
        return QStringLiteral("Database adı boşlukla başlayamaz ya da bitemez.");
    // The limit counts UTF-16 units, as QString::size does.
    if (name.size() > 128) return QStringLiteral("Database adı en çok 128 karakter olabilir.");
    for (const QChar c : name)
        if (c.unicode() < 0x20)
            return QStringLiteral("Database adında satır sonu ya da denetim karakteri olamaz.");
    if (isSystemDatabase(name))
        return QStringLiteral(
                   "\"%1\" sunucunun kendi database'idir; üzerine geri yükleme "
                   "yapılmaz.")
            .arg(name);
    return {};
}

QString databaseFromArchiveName(const QString& archivePath) {
    QString name = QFileInfo(archivePath).fileName();
    // "Muhasebe.z.age" and "Muhasebe.z" both give "Muhasebe"; a name with any other ending is
    // returned whole.
    if (name.endsWith(QLatin1String(".z.age"), Qt::CaseInsensitive))
        name.chop(6);
    else if (name.endsWith(QLatin1String(".z"), Qt::CaseInsensitive))
        name.chop(2);
    return name;
}

}  // namespace morvane
