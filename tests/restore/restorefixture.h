#pragma once
// What the restore tests share: a stand-in server that reads files as its
// own account (as the real one does), an archive made by the main program's
// own backup run, its manifest line, and the part of the server's log that
// one step of a test caused.
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTest>

#include "archive/manifest.h"
#include "run/backuprun.h"
#include "support/files.h"
#include "support/standin.h"

namespace morvane::testing {

// The dated folder every test archive lies in.
inline QString restoreTestDay() {
    return QStringLiteral("20050330");
}

class RestoreServer {
public:
    // Starts the server; as root it runs as "mssql" with its umask, so every
    // raw file it restores from must really be readable by that account.
    bool start(const QStringList& extra = {}) {
        if (::geteuid() == 0) {
            if (!server.setAccount(QStringLiteral("mssql"), 027)) return false;
            account = QStringLiteral("mssql");
        }
        return server.start(extra);
    }
    QString error() const { return server.error(); }

    // A mark in the server's log; since() is what came after it.
    qsizetype mark() const { return server.log().size(); }
    QString since(qsizetype mark) const { return server.log().mid(mark); }

    // The server's databases now, by name.
    QStringList databases() const {
        QList<DatabaseRow> rows;
        const DbResult r = listDatabases(server.params(), &rows);
        QStringList names;
        for (const DatabaseRow& row : rows) names << row.name;
        return r.ok ? names : QStringList{QStringLiteral("<") + r.errorText() + '>'};
    }

    StandIn server;
    QString account;  // the server's account; empty when it runs as ourselves
};

// Backs `database` up with the main program's run into <root>/MorvaneBackup/
// (its archive encrypted for `encryptTo`, when given) and returns its
// archive's path (empty on failure, `why` says it).
inline QString backUp(const RestoreServer& s, const QString& root, const QString& database,
                      QString* why, const QList<age::Recipient>& encryptTo = {}) {
    RunRequest req;
    req.databaseOn = true;
    req.connection = s.server.params();
    req.databases = {database};
    req.backupRoot = root + QStringLiteral("/MorvaneBackup/");
    req.date = QDate::fromString(restoreTestDay(), QStringLiteral("yyyyMMdd"));
    req.serverAccount = s.account;
    req.encryptTo = encryptTo;
    BackupRun run(req);
    bool done = false, ok = false;
    QObject::connect(&run, &BackupRun::finished, [&](bool good, const QString& reason) {
        done = true;
        ok = good;
        *why = reason;
    });
    run.start();
    if (!QTest::qWaitFor([&] { return done; }, 120000)) *why = QStringLiteral("no end");
    return ok ? run.folder() + database +
                    (encryptTo.isEmpty() ? QStringLiteral(".z") : QStringLiteral(".z.age"))
              : QString();
}

// Lists the archive in its folder's manifest as it is now, the way a run does.
inline bool listInManifest(const QString& archive,
                           ManifestEntry::Kind kind = ManifestEntry::Kind::Database,
                           const QString& source = QStringLiteral("Muhasebe")) {
    const QByteArray bytes = readFile(archive);
    // Written late on its folder's day, as a nightly run would.
    const QDate day =
        QDate::fromString(QFileInfo(archive).dir().dirName(), QStringLiteral("yyyyMMdd"));
    const QDateTime written =
        day.isValid() ? QDateTime(day, QTime(23, 0)) : QDateTime::currentDateTime();
    const ManifestEntry e{QFileInfo(archive).fileName(),
                          kind,
                          source,
                          QStringLiteral("STANDIN"),
                          bytes.size(),
                          QCryptographicHash::hash(bytes, QCryptographicHash::Sha256),
                          written,
                          true};
    return updateManifest(QFileInfo(archive).absolutePath(), {e});
}

// Copies an archive into <root>/MorvaneBackup/<day>/ under `name`.
inline QString placeArchive(const QString& from, const QString& root, const QString& name) {
    const QString folder = root + QStringLiteral("/MorvaneBackup/") + restoreTestDay();
    QDir().mkpath(folder);
    const QString to = folder + QLatin1Char('/') + name;
    QFile::remove(to);
    return QFile::copy(from, to) ? to : QString();
}

// Flips one bit in the middle of a file.
inline bool flipByte(const QString& path) {
    QByteArray bytes = readFile(path);
    if (bytes.size() < 30) return false;
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x10);
    return writeFile(path, bytes);
}

// The restore's working folders left anywhere below `root`.
inline QStringList leftoverWork(const QString& root) {
    QStringList out;
    const auto walk = [&](auto&& self, const QString& dir) -> void {
        for (const QFileInfo& e : QDir(dir).entryInfoList(QDir::Dirs | QDir::Files | QDir::Hidden |
                                                          QDir::NoDotAndDotDot)) {
            if (e.fileName().startsWith(QLatin1String(".morvane-geri-yukleme")) ||
                e.fileName().endsWith(QLatin1String(".bak")))
                out << e.filePath();
            if (e.isDir() && !e.isSymLink()) self(self, e.filePath());
        }
    };
    walk(walk, root);
    return out;
}

}  // namespace morvane::testing
