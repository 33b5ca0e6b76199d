// The copy off the machine as part of the real program's run: morvane-backup
// --run-backup against the TDS stand-in, with "Uzak Kopya" on the strict S3
// stand-in or a real OpenSSH server; what fails, what the next run makes
// good, and what the retention keeps meanwhile.
#include <csignal>

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <map>

#include "archive/manifest.h"
#include "common/texts.h"
#include "support/files.h"
#include "support/remotestandins.h"
#include "support/standin.h"

using namespace morvane;
using namespace morvane::testing;

namespace {

struct Ran {
    int exitCode = -1;
    QString out, err;
};

QString describe(const Ran& r) {
    return QStringLiteral("exit %1\n--- out\n%2--- err\n%3").arg(r.exitCode).arg(r.out, r.err);
}

QString dayName(int offset) {
    return QDate::currentDate().addDays(offset).toString("yyyyMMdd");
}

// A user of the machine as the program sees one: everything it reads and
// writes lies in one temporary folder; no session bus, so the secrets are
// kept in the private files.
class User {
public:
    User() {
        QDir().mkpath(home());
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString home() const { return dir_.filePath("home"); }
    QString runtime() const { return dir_.filePath("run"); }
    QString file(const QString& name) const { return dir_.filePath("program/" + name); }
    QString dated(const QString& day) const { return home() + "/MorvaneBackup/" + day + "/"; }
    std::map<QString, QString> extraEnv;

    void store(const std::map<QString, QString>& values) const {
        QSettings s(home() + "/.config/Morvane/Morvane Backup.conf", QSettings::IniFormat);
        s.beginGroup("Ayarlar");
        for (const auto& [k, v] : values) s.setValue(k, v);
    }
    void storeBackupOf(const StandIn& server, int keepDays) const {
        store({{"Server Adi", server.server()},
               {"Kullanici Adi", StandIn::kLogin},
               {"Databaselemi", "1"},
               {"Secili Database", "Muhasebe"},
               {"Hedef Surucu", home()},
               {"Backup Periyodu", "1"},
               {"Yedekleme Saati", "19:00"},
               {"Saklama Suresi", QString::number(keepDays)}});
        const QString folder = home() + "/.local/share/Morvane/Morvane Backup";
        QDir().mkpath(folder);
        QVERIFY(writeFile(folder + "/sifre", StandIn::defaultPassword().toUtf8()));
        QFile::setPermissions(folder + "/sifre", QFile::ReadOwner | QFile::WriteOwner);
    }
    // `daysAgo` > 0: the program's clock starts that many days back.
    void start(QProcess& p, const QStringList& args, int daysAgo = 0) const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const char* k : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                              "XDG_CONFIG_HOME", "XDG_DATA_HOME", "FREETDSCONF", "SSL_CERT_FILE",
                              "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_REGION",
                              "AWS_ENDPOINT_URL"})
            e.remove(QString::fromLatin1(k));
        e.insert("HOME", home());
        e.insert("XDG_RUNTIME_DIR", runtime());
        e.insert("MORVANE_PROGRAM_DIR", dir_.filePath("program"));
        for (const auto& [k, v] : extraEnv) e.insert(k, v);
        if (daysAgo > 0) {
            e.insert("LD_PRELOAD", fakeTimeLibrary());
            e.insert("FAKETIME", "@" + QDate::currentDate().addDays(-daysAgo).toString("yyyy-MM-dd") +
                                     " 10:00:00");
        }
        p.setProcessEnvironment(e);
        p.start(QStringLiteral(MORVANE_APP_PATH), args);
    }
    Ran run(const QStringList& args, int daysAgo = 0, const QByteArray& input = {}) const {
        QProcess p;
        start(p, args, daysAgo);
        Ran r;
        if (!p.waitForStarted()) return r;
        p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(240000)) {
            p.kill();
            p.waitForFinished();
        }
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return r;
    }
    static QString fakeTimeLibrary() {
        for (const QString& dir : QDir("/usr/lib").entryList({"*-linux-gnu*"}, QDir::Dirs))
            if (QFile::exists("/usr/lib/" + dir + "/faketime/libfaketime.so.1"))
                return "/usr/lib/" + dir + "/faketime/libfaketime.so.1";
        return {};
    }
    QList<LogKaydi> log() const { return logRecords(file("yedekleme.log")); }
    QString detailLog() const { return QString::fromUtf8(readFile(file("yedekleme-ayrinti.log"))); }

private:
    QTemporaryDir dir_;
};

// Where the copies go, S3 or SFTP, seen from the test: the settings that
// point the program at it, and the files it holds.
class Remote {
public:
    explicit Remote(const QString& kind) : s3_(kind == "s3") {}
    bool start(const QStringList& s3Options = {}) {
        if (s3_) return store_.start(s3Options);
        return ssh_.start() && QDir().mkpath(ssh_.file("uzak"));
    }
    QString error() const { return s3_ ? store_.server.error() : QStringLiteral("sshd"); }
    bool s3() const { return s3_; }
    // "Uzak Kopya" and the rest; `hostKey` replaces the SFTP server's fingerprint.
    void pointAt(const User& user, const QString& hostKey = {}) const {
        if (s3_) {
            user.store({{"Uzak Kopya", "s3://" + kBucket + "/ofis/sube-1"},
                        {"S3 Sunucusu", QStringLiteral("http://127.0.0.1:%1").arg(store_.server.port())},
                        {"S3 Erisim Anahtari", kAccess}});
            return;
        }
        const SftpConfig c = ssh_.config(ssh_.file("uzak"));
        user.store({{"Uzak Kopya", QStringLiteral("sftp://root@127.0.0.1:%1%2").arg(c.port).arg(c.path)},
                    {"SFTP Anahtar Dosyasi", c.keyFile},
                    {"SFTP Sunucu Anahtari", hostKey.isEmpty() ? c.hostKey : hostKey}});
    }
    QString path(const QString& day, const QString& name) const {
        return s3_ ? store_.object("ofis/sube-1/" + day + "/" + name)
                   : ssh_.file("uzak/" + day + "/" + name);
    }
    // Nothing of the day's folder arrived, or only what a copy cut short left.
    bool noCompleteFolder(const QString& day) const {
        return !QFile::exists(path(day, manifestFileName()));
    }
    QList<PendingUpload> pending() { return s3_ ? store_.pending("") : QList<PendingUpload>{}; }
    QStringList requests() const { return s3_ ? store_.requests() : QStringList{}; }
    QString otherHostKey() {
        const QString key = ssh_.file("baska");
        SshServer::makeKey(key);
        return SshServer::fingerprint(key + ".pub");
    }

private:
    bool s3_;
    Store store_;
    SshServer ssh_;
};

// The local folder and its remote copy hold the same files, byte for byte,
// the manifest included, and it records every archive as on the remote.
void sameOnBothSides(const User& user, const Remote& remote, const QString& day) {
    const QString local = user.dated(day);
    const Manifest m = readManifest(local);
    QVERIFY2(m.complete() && !m.entries.isEmpty(), qPrintable(day));
    QVERIFY2(reachedRemote(m), qPrintable(day));
    QStringList names = {manifestFileName()};
    for (const ManifestEntry& e : m.entries) names << e.archive;
    for (const QString& name : names)
        QVERIFY2(readFile(remote.path(day, name)) == readFile(local + name),
                 qPrintable(day + "/" + name));
}

// The archive the run wrote is there and is what its manifest says.
void localArchiveIntact(const User& user, const QString& day) {
    const Manifest m = readManifest(user.dated(day));
    QVERIFY2(m.complete() && m.entries.size() == 1 && m.entries[0].verified, qPrintable(day));
    QVERIFY(!m.entries[0].onRemote());
    QCOMPARE(QCryptographicHash::hash(readFile(user.dated(day) + m.entries[0].archive),
                                      QCryptographicHash::Sha256),
             m.entries[0].sha256);
}

}  // namespace

class TstRemoteRun : public QObject {
    Q_OBJECT

    QTemporaryDir scratch_;
    // A backup set the stand-in sends whole: noise, so that its archive is as big.
    QString largeSet() {
        const QString path = scratch_.filePath("buyuk.bak");
        if (!QFile::exists(path)) writeFile(path, noise(19 * kMiB + 4321, 7));
        return path;
    }

private slots:
    // A run copies its folder: every archive and the manifest arrive byte
    // for byte (a large archive in parts), the manifest records the copy,
    // and --status says when the database reached the remote.
    void runCopiesItsFolder_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("large");
        QTest::newRow("s3") << "s3" << false;
        QTest::newRow("s3, a large archive in parts") << "s3" << true;
        QTest::newRow("sftp") << "sftp" << false;
    }
    void runCopiesItsFolder() {
        QFETCH(QString, kind);
        QFETCH(bool, large);
        StandIn server;
        QVERIFY2(server.start(large ? QStringList{"--set-file", largeSet()} : QStringList{}),
                 qPrintable(server.error()));
        Remote remote(kind);
        QVERIFY2(remote.start(), qPrintable(remote.error()));
        User user;
        user.storeBackupOf(server, 0);
        remote.pointAt(user);
        if (large) user.extraEnv["MORVANE_S3_PARCA_ESIGI"] = QString::number(6 * kMiB);
        if (remote.s3()) {
            const Ran kept = user.run({"--store-secret", "s3"}, 0, kSecret.toUtf8() + "\n");
            QVERIFY2(kept.exitCode == 0, qPrintable(describe(kept)));
        }

        const Ran r = user.run({"--run-backup"});
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        QVERIFY2(r.out.contains("UZAK KOPYA GÖNDERİLİYOR..."), qPrintable(r.out));
        sameOnBothSides(user, remote, dayName(0));
        if (large) {
            QVERIFY(readFile(user.dated(dayName(0)) + "Muhasebe.z").size() > 16 * kMiB);
            QVERIFY2(remote.requests().filter("partNumber=3").size() == 1,
                     qPrintable(remote.requests().join('\n')));
        }
        QVERIFY(remote.pending().isEmpty());

        const Ran status = user.run({"--status", "--json"});
        const QJsonObject o = QJsonDocument::fromJson(status.out.toUtf8()).object();
        const QJsonObject db = o["databaseler"].toArray().at(0).toObject();
        QCOMPARE(db["ad"].toString(), QStringLiteral("Muhasebe"));
        QCOMPARE(QDateTime::fromString(db["sonUzakKopya"].toString(), Qt::ISODate).date(),
                 QDate::currentDate());
        QVERIFY(!o["uzakKopya"].toString().isEmpty());
        QVERIFY2(user.run({"--status"}).out.contains("uzak kopyada: "), "the text form says it too");
    }

    // A copy that fails fails the run (code 4) with the reason that says the
    // local backup is ready and the copy is not; the archives stay as they
    // are and nothing half-sent stays on the remote. Made good, the next run
    // (a day later) copies the earlier folder as well as its own.
    void failedCopyIsMadeGoodByTheNextRun_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reasonHas");
        QTest::newRow("s3, a wrong secret") << "s3" << "secret" << "s3 gizli anahtarını";
        QTest::newRow("s3, the store fails in the middle of a multipart upload")
            << "s3" << "parts" << "HTTP 500";
        QTest::newRow("sftp, the server's key changed") << "sftp" << "hostkey"
                                                        << "SFTP Sunucu Anahtari";
    }
    void failedCopyIsMadeGoodByTheNextRun() {
        QFETCH(QString, kind);
        QFETCH(QString, fault);
        QFETCH(QString, reasonHas);
        if (User::fakeTimeLibrary().isEmpty()) QSKIP("libfaketime is not installed (tools/deps.sh)");
        StandIn server;
        QVERIFY2(server.start(fault == "parts" ? QStringList{"--set-file", largeSet()} : QStringList{}),
                 qPrintable(server.error()));
        Remote remote(kind);
        // Each try of the second part fails with a 500 until the copy gives up.
        QVERIFY2(remote.start(fault == "parts" ? QStringList{"--fail", "500", "--fail-match",
                                                              "partNumber=2", "--fail-times", "5"}
                                               : QStringList{}),
                 qPrintable(remote.error()));
        User user;
        user.storeBackupOf(server, 0);
        remote.pointAt(user, fault == "hostkey" ? remote.otherHostKey() : QString());
        if (fault == "parts") user.extraEnv["MORVANE_S3_PARCA_ESIGI"] = QString::number(6 * kMiB);
        if (remote.s3()) {
            const Ran kept = user.run({"--store-secret", "s3"}, 0,
                                      (fault == "secret" ? "yanlis" : kSecret.toUtf8()) + "\n");
            QVERIFY2(kept.exitCode == 0, qPrintable(describe(kept)));
        }

        const Ran failed = user.run({"--run-backup"}, 1);
        QVERIFY2(failed.exitCode == 1 && failed.err.contains("Yerel yedek hazır, uzak kopya alınamadı") &&
                     failed.err.contains(reasonHas),
                 qPrintable(describe(failed)));
        QVERIFY(!failed.err.contains(kSecret) && !failed.err.contains("yanlis"));
        QCOMPARE(user.log().last().kod, quint8(LogKod::Hata));
        localArchiveIntact(user, dayName(-1));
        QVERIFY(remote.noCompleteFolder(dayName(-1)));
        QVERIFY(!QFile::exists(remote.path(dayName(-1), "Muhasebe.z")));
        QVERIFY(remote.pending().isEmpty());

        if (fault == "secret") {
            const Ran kept = user.run({"--store-secret", "s3"}, 0, kSecret.toUtf8() + "\n");
            QVERIFY2(kept.exitCode == 0, qPrintable(describe(kept)));
        }
        if (fault == "hostkey") remote.pointAt(user);
        const Ran good = user.run({"--run-backup"});
        QVERIFY2(good.exitCode == 0, qPrintable(describe(good)));
        QCOMPARE(user.log().last().kod, quint8(LogKod::YedeklemeBitti));
        sameOnBothSides(user, remote, dayName(-1));
        sameOnBothSides(user, remote, dayName(0));
        QVERIFY(remote.pending().isEmpty());
    }

    // Ctrl-C while the copy waits on a store that stopped answering cancels
    // it as it cancels the rest of a run: the program ends at once, the
    // archives stay, and the next run sends the folder whole.
    void ctrlCStopsTheCopy() {
        StandIn server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        Remote remote("s3");
        QVERIFY2(remote.start({"--fail", "slow", "--slow-seconds", "600", "--fail-match", "PUT",
                               "--fail-times", "1"}),
                 qPrintable(remote.error()));
        User user;
        user.storeBackupOf(server, 0);
        remote.pointAt(user);
        const Ran kept = user.run({"--store-secret", "s3"}, 0, kSecret.toUtf8() + "\n");
        QVERIFY2(kept.exitCode == 0, qPrintable(describe(kept)));

        QProcess run;
        user.start(run, {"--run-backup"});
        QVERIFY(run.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return remote.requests().join('\n').contains("stalled"); },
                                120000));
        ::kill(pid_t(run.processId()), SIGINT);
        // Far less than the store's silence, or the copy's own time-out.
        QVERIFY(run.waitForFinished(30000));
        QCOMPARE(run.exitCode(), 1);
        QVERIFY(QString::fromUtf8(run.readAllStandardError()).contains("Yedekleme iptal edildi: kullanıcı durdurdu."));
        localArchiveIntact(user, dayName(0));
        QVERIFY(remote.noCompleteFolder(dayName(0)));

        const Ran good = user.run({"--run-backup"});
        QVERIFY2(good.exitCode == 0, qPrintable(describe(good)));
        sameOnBothSides(user, remote, dayName(0));
    }

    // While the copies fail, the retention still deletes what reached the
    // remote but keeps what did not, and says why in the detail log.
    void retentionKeepsWhatIsNotOnTheRemote() {
        if (User::fakeTimeLibrary().isEmpty()) QSKIP("libfaketime is not installed (tools/deps.sh)");
        StandIn server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        Remote remote("s3");
        QVERIFY2(remote.start(), qPrintable(remote.error()));
        User user;
        user.storeBackupOf(server, 1);
        remote.pointAt(user);
        auto keep = [&](const QByteArray& secret) {
            const Ran kept = user.run({"--store-secret", "s3"}, 0, secret + "\n");
            QVERIFY2(kept.exitCode == 0, qPrintable(describe(kept)));
        };
        keep(kSecret.toUtf8());
        Ran r = user.run({"--run-backup"}, 2);
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        keep("yanlis");
        r = user.run({"--run-backup"}, 1);
        QVERIFY2(r.exitCode == 1, qPrintable(describe(r)));
        r = user.run({"--run-backup"});
        QVERIFY2(r.exitCode == 1 && r.err.contains("Yerel yedek hazır"), qPrintable(describe(r)));

        QVERIFY2(!QFile::exists(user.dated(dayName(-2))), "copied, so the retention deleted it");
        QVERIFY(QFile::exists(remote.path(dayName(-2), "Muhasebe.z")));
        localArchiveIntact(user, dayName(-1));
        QVERIFY2(user.detailLog().contains("uzak kopyaya ulaştığı henüz doğrulanmadı"),
                 qPrintable(user.detailLog()));
    }
};

QTEST_GUILESS_MAIN(TstRemoteRun)
#include "tst_remote_run.moc"
