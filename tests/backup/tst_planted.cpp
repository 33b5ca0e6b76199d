// What another local user can put at a path the program reads or writes
// before it looks there: a link to a file of root's, a FIFO, a link to
// /dev/zero, a file of their own, a file far larger than any real one. Root
// runs the backups, so none of it may be followed, waited on, read whole,
// changed or taken for ours; the run lock must name who holds it and free
// itself when its holder dies.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "archive/manifest.h"
#include "platform/privatefile.h"
#include "restore/handoff.h"
#include "run/backuprun.h"
#include "settings/listfile.h"
#include "support/files.h"
#include "support/otheruser.h"

using namespace morvane;
using namespace morvane::testing;

namespace {

ManifestEntry anEntry() {
    return {"Muhasebe.z",
            ManifestEntry::Kind::Database,
            "Muhasebe",
            "S",
            5,
            QCryptographicHash::hash("arşiv", QCryptographicHash::Sha256),
            QDateTime(QDate(2005, 3, 30), QTime(19, 0)),
            true};
}

// Runs a backup with nothing to back up into `root`: only its folders and its lock.
bool emptyRun(const QString& root, QString* reason) {
    RunRequest req;
    req.backupRoot = root + QLatin1Char('/');
    req.date = QDate(2005, 3, 30);
    BackupRun run(req);
    bool done = false, ok = false;
    QObject::connect(&run, &BackupRun::finished, [&](bool good, const QString& why) {
        done = true;
        ok = good;
        *reason = why;
    });
    run.start();
    if (!QTest::qWaitFor([&] { return done; }, 60000)) *reason = QStringLiteral("<no end>");
    return ok;
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

QStringList runLockFiles() {
    return QDir(QStringLiteral("/run/lock")).entryList({"morvane-backup-*"}, QDir::Files);
}

}  // namespace

class TstPlanted : public QObject {
    Q_OBJECT
    OtherUser other_;

private slots:
    // Each file the program reads or writes at a path others may reach, with
    // each thing they can put there first. A FIFO would hang the old code,
    // /dev/zero would take all its memory: both are refused at once now.
    void plantedFilesAreRefused_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("plant");
        const QStringList files = {"icerik.txt", "ortakliste.ini", "liste.ini", "sifre",
                                   BackupRun::runLockName()};
        const QStringList plants = {"link to a file of root's", "FIFO", "link to /dev/zero",
                                    "a file of another user", "larger than any real one"};
        for (const QString& file : files)
            for (const QString& plant : plants)
                // A lock file holds nothing: its size means nothing.
                if (file != BackupRun::runLockName() || !plant.startsWith("larger"))
                    QTest::newRow(qPrintable(file + ", " + plant)) << file << plant;
    }
    void plantedFilesAreRefused() {
        QFETCH(QString, file);
        QFETCH(QString, plant);
        if (plant == "a file of another user" && !other_.ok()) QSKIP(qPrintable(other_.problem));
        QTemporaryDir secret, dir;
        const QString secretFile = secret.filePath("yalnizca-root");
        QVERIFY(writeFile(secretFile, "gizli\n"));
        QVERIFY(QFile::setPermissions(secretFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        const QString path = dir.filePath(file);
        if (plant.startsWith("link to a file"))
            QVERIFY(QFile::link(secretFile, path));
        else if (plant == "FIFO")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0666), 0);
        else if (plant.contains("/dev/zero"))
            QVERIFY(QFile::link("/dev/zero", path));
        else if (plant.startsWith("a file of another")) {
            QVERIFY(writeFile(path, "\"Muhasebe\"\r\n"));
            QCOMPARE(::chown(QFile::encodeName(path).constData(), other_.uid, other_.gid), 0);
        } else {
            QFile big(path);
            QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(17 * 1024 * 1024));
        }

        if (file == manifestFileName()) {
            const Manifest m = readManifest(dir.path());
            QCOMPARE(m.state, Manifest::State::Unreadable);
            QVERIFY(!m.error.isEmpty());
            QString why;
            QVERIFY(!updateManifest(dir.path(), {anEntry()}, &why));
        } else if (file == "ortakliste.ini") {
            bool found = true;
            QString why;
            QCOMPARE(readHandOffList(path, &found, &why), QStringList());
            QVERIFY(!found);
            QVERIFY2(why.contains(QDir::toNativeSeparators(path)), qPrintable(why));
        } else if (file == "liste.ini") {
            bool ok = true;
            QCOMPARE(readListFile(path, &ok), QList<ListeKaydi>());
            QVERIFY(!ok);
            // Saving the list replaces what was there, never writes through it.
            QVERIFY(writeListFile(path, {{"a.txt", "/v/a.txt", "5 Byte"}}));
            QCOMPARE(QFileInfo(path).size(), kListeKaydiBoyu);
        } else if (file == "sifre") {
            QString why;
            QVERIFY(!platform::readPrivateFile(path, &why));
            QVERIFY2(why.contains(QDir::toNativeSeparators(path)), qPrintable(why));
            QString error;
            QVERIFY2(platform::writePrivateFile(path, "yeni", &error), qPrintable(error));
            QCOMPARE(readFile(path), QByteArray("yeni"));
            QCOMPARE(modeOf(path), mode_t(S_IFREG | 0600));
        } else {
            QString reason;
            QVERIFY(!emptyRun(dir.path(), &reason));
            QVERIFY2(reason.contains(QDir::toNativeSeparators(path)), qPrintable(reason));
            QVERIFY(!QFileInfo::exists(dir.filePath("20050330")));
        }
        // Whatever was planted, root's file is as it was.
        QCOMPARE(readFile(secretFile), QByteArray("gizli\n"));
        QCOMPARE(modeOf(secretFile), mode_t(S_IFREG | 0600));
    }

    // The lock of a backup root lies in the root and belongs to its owner,
    // whoever made it; a run it stops names the process and its user; a
    // holder that dies frees it.
    void theRunLockNamesItsHolderAndDiesWithIt() {
        if (!other_.ok()) QSKIP(qPrintable(other_.problem));
        QTemporaryDir dir;
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner |
                                                      QFileDevice::ExeOther));
        const QString root = dir.filePath("MorvaneBackup");
        QVERIFY(QDir().mkdir(root));
        const QByteArray rootName = QFile::encodeName(root);
        QCOMPARE(::chown(rootName.constData(), other_.uid, other_.gid), 0);
        const QStringList sharedLocks = runLockFiles();

        QString reason;
        QVERIFY2(emptyRun(root, &reason), qPrintable(reason));
        const QString lockPath = QDir(root).filePath(BackupRun::runLockName());
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(lockPath).constData(), &st), 0);
        QCOMPARE(st.st_mode, mode_t(S_IFREG | 0600));
        QCOMPARE(st.st_uid, other_.uid);  // the owner's own runs must open it
        QCOMPARE(runLockFiles(), sharedLocks);  // nothing in the folder everybody writes

        // The root's owner runs a backup of their own meanwhile.
        int ready[2];
        QCOMPARE(::pipe(ready), 0);
        const QByteArray lockName = QFile::encodeName(lockPath);
        const pid_t holder = ::fork();
        QVERIFY(holder >= 0);
        if (holder == 0) {
            if (::setgid(other_.gid) != 0 || ::setuid(other_.uid) != 0) ::_exit(2);
            const int fd = ::open(lockName.constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(3);
            (void)!::write(ready[1], "x", 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char c = 0;
        const bool locked = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        if (!locked) ::kill(holder, SIGKILL);
        QVERIFY(locked);
        const bool refused = !emptyRun(root, &reason);
        ::kill(holder, SIGKILL);
        int status = 0;
        ::waitpid(holder, &status, 0);
        QVERIFY(refused);
        QVERIFY2(reason.contains("başka bir yedekleme yazıyor") &&
                     reason.contains(QStringLiteral("işlem %1, kullanıcı %2").arg(holder).arg(other_.name)),
                 qPrintable(reason));

        QVERIFY2(emptyRun(root, &reason), qPrintable(reason));
    }
};

QTEST_GUILESS_MAIN(TstPlanted)
#include "tst_planted.moc"
