// The copy off the machine: a dated folder to an S3 stand-in that checks
// every signature, payload hash and Content-MD5, keeps the store's 5 MiB
// part minimum, and fails on demand.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include "archive/datedfolder.h"
#include "archive/manifest.h"
#include "remote/remotecopy.h"
#include "remote/s3client.h"
#include "remote/sftpstore.h"
#include "support/remotestandins.h"

using namespace morvane;
using namespace morvane::remote;
using namespace morvane::testing;

namespace {

const QDate kDay(2026, 3, 1);

// A dated folder with archives and the manifest a run writes for them.
struct LocalFolder {
    QTemporaryDir root;
    QString path;
    QStringList names;
    explicit LocalFolder(const QList<std::pair<QString, qint64>>& archives) {
        path = datedFolder(root.path(), kDay);
        QDir().mkpath(path);
        QList<ManifestEntry> entries;
        quint32 seed = 1;
        for (const auto& [name, size] : archives) {
            const QByteArray data = noise(size, seed++);
            QFile f(QDir(path).filePath(name));
            f.open(QIODevice::WriteOnly);
            f.write(data);
            f.close();
            ManifestEntry e;
            e.archive = name;
            e.kind = ManifestEntry::Kind::Database;
            e.source = name;
            e.size = size;
            e.sha256 = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
            e.verified = true;
            entries << e;
            names << name;
        }
        updateManifest(path, entries);
    }
    QString file(const QString& name) const { return QDir(path).filePath(name); }
};

}  // namespace

class TstRemote : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        for (const char* v : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_REGION",
                              "AWS_ENDPOINT_URL", "SSL_CERT_FILE"})
            qunsetenv(v);
    }

    // The stand-in's verifier takes what botocore signs and refuses what it
    // should: otherwise every other test here proves nothing.
    void standInAgreesWithBotocore() {
        Store store;
        QVERIFY2(store.start(), qPrintable(store.server.error()));
        QProcess check;
        check.start(testing::debianPython(),
                    {QStringLiteral(MORVANE_SOURCE_DIR "/tests/support/s3_signcheck.py"),
                     QString::number(store.server.port()), kBucket, kAccess, kSecret,
                     QStringLiteral("us-east-1")});
        QVERIFY(check.waitForFinished(60000));
        QVERIFY2(check.exitCode() == 0, check.readAllStandardOutput() + check.readAllStandardError());
    }

    void parseTarget_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<QString>("where");  // bucket|prefix or user@host:port|path
        QTest::newRow("empty: off") << "  " << false << "";
        QTest::newRow("s3 with a prefix") << "s3://yedek/ofis/sube/" << true << "yedek|ofis/sube";
        QTest::newRow("s3, the bucket's top") << "s3://yedek" << true << "yedek|";
        QTest::newRow("s3, a bucket name S3 refuses") << "s3://Yedek_1/x" << false << "";
        QTest::newRow("sftp") << "sftp://yedekci@depo.local:2222/srv/yedek/" << true
                              << "yedekci@depo.local:2222|/srv/yedek";
        QTest::newRow("sftp, default port") << "sftp://u@h/y" << true << "u@h:22|/y";
        QTest::newRow("sftp, a password in the address") << "sftp://u:p@h/y" << false << "";
        QTest::newRow("sftp, no user") << "sftp://h/y" << false << "";
        QTest::newRow("another scheme") << "ftp://h/y" << false << "";
    }
    void parseTarget() {
        QFETCH(QString, text);
        QFETCH(bool, usable);
        QFETCH(QString, where);
        QString problem;
        const auto t = parseRemoteTarget(text, &problem);
        QCOMPARE(t.has_value(), usable);
        QCOMPARE(problem.isEmpty(), usable || text.trimmed().isEmpty());
        if (!t) return;
        QCOMPARE(t->kind == RemoteTarget::Kind::S3
                     ? t->bucket + "|" + t->prefix
                     : QStringLiteral("%1@%2:%3|%4").arg(t->user, t->host).arg(t->port).arg(t->path),
                 where);
    }

    void missing_data() {
        QTest::addColumn<QList<RemoteObject>>("remote");
        QTest::addColumn<QStringList>("missing");
        QTest::newRow("nothing there") << QList<RemoteObject>{} << QStringList{"a.z", "b.z"};
        QTest::newRow("one there") << QList<RemoteObject>{{"a.z", 10, {}}} << QStringList{"b.z"};
        QTest::newRow("one cut short")
            << QList<RemoteObject>{{"a.z", 10, {}}, {"b.z", 7, {}}} << QStringList{"b.z"};
        QTest::newRow("all there")
            << QList<RemoteObject>{{"b.z", 20, {}}, {"a.z", 10, {}}} << QStringList{};
    }
    void missing() {
        QFETCH(QList<RemoteObject>, remote);
        QFETCH(QStringList, missing);
        QList<ManifestEntry> local(4);
        local[0].archive = "a.z", local[0].size = 10, local[0].verified = true;
        local[1].archive = "b.z", local[1].size = 20, local[1].verified = true;
        local[2].archive = "unchecked.z", local[2].size = 5, local[2].verified = false;
        local[3].archive = "../elsewhere", local[3].size = 5, local[3].verified = true;
        QCOMPARE(missingOnRemote(local, remote), missing);
    }

    // A folder arrives byte for byte, the manifest last; a second copy
    // finds nothing missing and sends nothing.
    void copiesFolder_data() {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<qint64>("threshold");
        QTest::addColumn<qint64>("large");
        QTest::addColumn<int>("parts");  // of the large archive; 0: one PUT
        QTest::newRow("small archives, a Turkish prefix")
            << "ofis/Şube 1" << qint64(64 * kMiB) << qint64(300000) << 0;
        QTest::newRow("the bucket's top") << "" << qint64(64 * kMiB) << qint64(1) << 0;
        QTest::newRow("multipart, real 5 MiB parts")
            << "ofis" << qint64(5 * kMiB) << qint64(11 * kMiB + 12345) << 3;
    }
    void copiesFolder() {
        QFETCH(QString, prefix);
        QFETCH(qint64, threshold);
        QFETCH(qint64, large);
        QFETCH(int, parts);
        Store store;
        QVERIFY2(store.start(), qPrintable(store.server.error()));
        LocalFolder local({{"Muhasebe_Şirket.z", large}, {"ek dosya.z", 4096}, {"bos.z", 0}});
        S3Config config = store.config(prefix);
        config.multipartThreshold = threshold;
        config.minPartSize = 5 * kMiB;
        S3Store s3(config, nullptr);
        qint64 lastSent = -1, lastTotal = -1;
        const CopyOutcome out = RemoteCopy(s3).copyFolder(local.path, [&](qint64 sent, qint64 total) {
            QVERIFY(sent >= lastSent && sent <= total);
            lastSent = sent;
            lastTotal = total;
        });
        QVERIFY2(out.ok(), qPrintable(failureReason(*out.failure)));
        QCOMPARE(out.copied, local.names + QStringList{manifestFileName()});
        QCOMPARE(lastSent, lastTotal);
        const QString base = (prefix.isEmpty() ? QString() : prefix + "/") + datedFolderName(kDay) + "/";
        for (const QString& name : out.copied)
            QVERIFY2(readAll(store.object(base + name)) == readAll(local.file(name)), qPrintable(name));
        const QStringList requests = store.requests();
        QCOMPARE(requests.filter(QRegularExpression("^PUT partNumber=")).size(), parts);
        QCOMPARE(requests.filter(QRegularExpression(" [45]\\d\\d$")).size(), 0);

        const CopyOutcome again = RemoteCopy(s3).copyFolder(local.path);
        QVERIFY(again.ok());
        QCOMPARE(again.copied, QStringList{});
        QCOMPARE(store.requests().filter(QRegularExpression("^(PUT|POST)")).size(),
                 requests.filter(QRegularExpression("^(PUT|POST)")).size());
    }

    // A key the store will not take is told at once, not tried again, with
    // what to change first; nothing reaches the store.
    void refusedForGood_data() {
        QTest::addColumn<QString>("access");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<QString>("advice");
        QTest::newRow("a wrong secret") << kAccess << "yanlis" << kBucket << "s3 gizli anahtarını";
        QTest::newRow("an unknown access key") << "AKIABASKA" << kSecret << kBucket
                                               << "S3 Erisim Anahtari";
        QTest::newRow("no such bucket") << kAccess << kSecret << "olmayan-kova" << "kova adını";
    }
    void refusedForGood() {
        QFETCH(QString, access);
        QFETCH(QString, secret);
        QFETCH(QString, bucket);
        QFETCH(QString, advice);
        Store store;
        QVERIFY2(store.start(), qPrintable(store.server.error()));
        LocalFolder local({{"Muhasebe.z", 1000}});
        S3Config config = store.config("ofis");
        config.accessKey = access;
        config.secretKey = secret;
        config.bucket = bucket;
        S3Store s3(config, nullptr);
        const CopyOutcome out = RemoteCopy(s3).copyFolder(local.path);
        QVERIFY(!out.ok());
        QVERIFY(!out.failure->retry);
        const QString reason = failureReason(*out.failure);
        QVERIFY2(reason.startsWith(out.failure->advice) && reason.contains(advice) &&
                     reason.contains("Yerel yedek hazır, uzak kopya alınamadı"),
                 qPrintable(reason));
        QVERIFY(!reason.contains(kSecret) && !reason.contains(secret));
        QCOMPARE(s3.requestCount(), 1);
        QCOMPARE(readAll(local.file("Muhasebe.z")).size(), 1000);
        QVERIFY(!QFileInfo::exists(store.object("ofis/" + datedFolderName(kDay))));
    }

    // The store fails in the middle of a multipart upload: what passes is
    // tried again and the copy completes; what does not leaves no upload
    // behind, and the next copy completes it.
    void failingStore_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("times");  // -1: until the store is restarted
        QTest::newRow("a 500 once") << "500" << 1;
        QTest::newRow("a dropped connection once") << "drop" << 1;
        QTest::newRow("a slow answer once") << "slow" << 1;
        QTest::newRow("500s until restarted") << "500" << -1;
        QTest::newRow("dropped until restarted") << "drop" << -1;
        QTest::newRow("slow until restarted") << "slow" << -1;
    }
    void failingStore() {
        QFETCH(QString, mode);
        QFETCH(int, times);
        Store store;
        QVERIFY2(store.start({"--fail", mode, "--fail-match", "partNumber=2", "--fail-times",
                              QString::number(times), "--slow-seconds", "3"}),
                 qPrintable(store.server.error()));
        LocalFolder local({{"Buyuk.z", 11 * kMiB}});
        S3Config config = store.config("ofis");
        config.multipartThreshold = config.minPartSize = 5 * kMiB;
        const QString key = "ofis/" + datedFolderName(kDay) + "/Buyuk.z";
        {
            S3Store s3(config, nullptr);
            const CopyOutcome out = RemoteCopy(s3).copyFolder(local.path);
            QCOMPARE(out.ok(), times > 0);
            if (times > 0) {
                QCOMPARE(readAll(store.object(key)), readAll(local.file("Buyuk.z")));
                return;
            }
            QVERIFY(out.failure->retry);
            QVERIFY(failureReason(*out.failure).contains("Yerel yedek hazır"));
            QCOMPARE(store.requests().filter("partNumber=2").size(), config.retry.attempts);
            QCOMPARE(store.pending("ofis").size(), 0);
            QVERIFY(!QFileInfo::exists(store.object(key)));
        }
        QVERIFY2(store.start(), qPrintable(store.server.error()));
        S3Config again = store.config("ofis");
        again.multipartThreshold = again.minPartSize = 5 * kMiB;
        S3Store retried(again, nullptr);
        const CopyOutcome out = RemoteCopy(retried).copyFolder(local.path);
        QVERIFY2(out.ok(), qPrintable(failureReason(*out.failure)));
        QCOMPARE(readAll(store.object(key)), readAll(local.file("Buyuk.z")));
        QCOMPARE(store.pending("ofis").size(), 0);
    }

    // A copy stopped as the program ends leaves its upload open (the abort
    // would keep the program waiting); the next copy of the folder takes it
    // back before it starts again.
    void leftoverUploadTakenBack() {
        Store store;
        QVERIFY2(store.start(), qPrintable(store.server.error()));
        LocalFolder local({{"Buyuk.z", 11 * kMiB}});
        S3Config config = store.config("ofis");
        config.multipartThreshold = config.minPartSize = 5 * kMiB;
        std::atomic_bool cancel = false;
        S3Store stopped(config, &cancel);
        const CopyOutcome out = RemoteCopy(stopped, &cancel).copyFolder(
            local.path, [&](qint64 sent, qint64) { cancel = cancel || sent > 6 * kMiB; });
        QVERIFY(!out.ok());
        QCOMPARE(store.pending("ofis").size(), 1);
        S3Store s3(config, nullptr);
        QVERIFY(RemoteCopy(s3).copyFolder(local.path).ok());
        QCOMPARE(store.pending("ofis").size(), 0);
        QCOMPARE(readAll(store.object("ofis/" + datedFolderName(kDay) + "/Buyuk.z")),
                 readAll(local.file("Buyuk.z")));
    }

    // The same folder over SFTP: byte for byte, no temporary file left, the
    // manifest last; a second copy sends nothing.
    void sftpCopiesFolder() {
        SshServer ssh;
        QVERIFY(ssh.start());
        LocalFolder local({{"Muhasebe_Şirket.z", 3 * kMiB + 7}, {"ek.z", 10}});
        const QString remote = ssh.file("uzak/yedek");
        SftpStore store(ssh.config(remote), nullptr);
        const CopyOutcome out = RemoteCopy(store).copyFolder(local.path);
        QVERIFY2(out.ok(), qPrintable(failureReason(*out.failure)));
        QCOMPARE(out.copied, local.names + QStringList{manifestFileName()});
        const QDir day(remote + "/" + datedFolderName(kDay));
        QCOMPARE(day.entryList(QDir::Files | QDir::Hidden).size(), out.copied.size());
        for (const QString& name : out.copied)
            QVERIFY2(readAll(day.filePath(name)) == readAll(local.file(name)), qPrintable(name));
        QCOMPARE(RemoteCopy(store).copyFolder(local.path).copied, QStringList{});
    }

    // A server whose key is not the one set is refused before the login:
    // nothing is sent, and the reason says what to do.
    void sftpHostKeyRefused_data() {
        QTest::addColumn<bool>("known");
        QTest::newRow("a first connection, no key set") << false;
        QTest::newRow("the server's key changed") << true;
    }
    void sftpHostKeyRefused() {
        QFETCH(bool, known);
        SshServer ssh;
        QVERIFY(ssh.start());
        LocalFolder local({{"Muhasebe.z", 1000}});
        const QString remote = ssh.file("uzak");
        SftpConfig config = ssh.config(remote);
        const QString real = config.hostKey;
        QVERIFY(real.startsWith("SHA256:"));
        QVERIFY(SshServer::makeKey(ssh.file("other")));
        config.hostKey = known ? SshServer::fingerprint(ssh.file("other.pub")) : QString();
        SftpStore store(config, nullptr);
        const CopyOutcome out = RemoteCopy(store).copyFolder(local.path);
        QVERIFY(!out.ok());
        QVERIFY(!out.failure->retry);
        const QString reason = failureReason(*out.failure);
        QVERIFY2(reason.contains("SFTP Sunucu Anahtari") && reason.contains("hiçbir şey gönderilmedi") &&
                     reason.contains("Yerel yedek hazır"),
                 qPrintable(reason));
        QCOMPARE(store.seenHostKey().remove('='), QString(real).remove('='));
        QVERIFY(!QFileInfo::exists(remote));
    }

    // The usual variables win over the stored values, as in other S3 tools.
    void environmentOverrides() {
        Store store;
        QVERIFY2(store.start(), qPrintable(store.server.error()));
        S3Config config;
        config.endpoint = "http://127.0.0.1:1";
        config.accessKey = "eski";
        config.secretKey = "eski";
        config.region = "eu-central-1";
        qputenv("AWS_ENDPOINT_URL", store.config("").endpoint.toUtf8());
        qputenv("AWS_ACCESS_KEY_ID", kAccess.toUtf8());
        qputenv("AWS_SECRET_ACCESS_KEY", kSecret.toUtf8());
        qputenv("AWS_REGION", "us-east-1");
        applyEnvironment(&config);
        for (const char* v : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_REGION", "AWS_ENDPOINT_URL"})
            qunsetenv(v);
        config.bucket = kBucket;
        S3Store s3(config, nullptr);
        QList<RemoteObject> listed;
        QVERIFY(!s3.listKeys(QString(), &listed));
    }
};

QTEST_GUILESS_MAIN(TstRemote)
#include "tst_remote.moc"
