// The copy off the machine: a dated folder to an S3 stand-in that checks
// every signature, payload hash and Content-MD5, keeps the store's 5 MiB
// part minimum, and fails on demand.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <QBuffer>
#include <QSettings>

#include "archive/datedfolder.h"
#include "archive/manifest.h"
#include "common/clock.h"
#include "remote/remotecopy.h"
#include "remote/remoteretention.h"
#include "remote/remotesettings.h"
#include "remote/s3client.h"
#include "remote/sftpstore.h"
#include "settings/settingsstore.h"
#include "support/fakeclock.h"
#include "support/remotestandins.h"
#include "support/standin.h"

using namespace morvane;
using namespace morvane::remote;
using namespace morvane::testing;

namespace {

// The day every LocalFolder is filed under; tests rebuild the remote key of a copied file from
// datedFolderName(kDay).
const QDate kDay(2026, 3, 1);

// A dated folder with archives and the manifest a run writes for them.
struct LocalFolder {
    // Owns the whole tree, so the dated folder, its archives and its manifest are removed when the
    // struct goes out of scope.
    QTemporaryDir root;
    QString path;
    QStringList names;
    // Writes each archive as noise() of the given size with seeds 1, 2, 3 in input order, so every
    // archive gets different but repeatable bytes. Each entry records that size and the SHA-256 of
    // those bytes. names keeps the input order, which copiesFolder compares against the copied
    // list.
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
            // Marked verified because the missing() rows show that unverified entries are never
            // offered for copying.
            e.verified = true;
            entries << e;
            names << name;
        }
        // The manifest is written only after every archive file exists, so it matches what is on
        // disk.
        updateManifest(path, entries);
    }
    QString file(const QString& name) const { return QDir(path).filePath(name); }
};

// A dated folder as a run leaves it: an archive "<db>.z" of each database,
// verified, and the manifest listing them.
QString datedFolderOf(const QString& root, const QString& day, const QStringList& databases,
                      qint64 size = 1000) {
    // The day string is used unchanged as the folder name, so callers can also make folders such
    // as "eski" that are not dates.
    const QString path = QDir(root).filePath(day);
    QDir().mkpath(path);
    QList<ManifestEntry> entries;
    // Starts at seed 7, so these archives differ in content from the ones LocalFolder makes.
    quint32 seed = 7;
    for (const QString& db : databases) {
        const QByteArray data = noise(size, seed++);
        QFile f(QDir(path).filePath(db + ".z"));
        f.open(QIODevice::WriteOnly);
        f.write(data);
        f.close();
        ManifestEntry e;
        e.archive = db + ".z";
        e.kind = ManifestEntry::Kind::Database;
        e.source = db;
        // The server name appears in pruning messages, as in the "B (SUNUCU)" expectation of
        // prunesOldCopies.
        e.server = "SUNUCU";
        e.size = size;
        e.sha256 = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
        e.verified = true;
        entries << e;
    }
    updateManifest(path, entries);
    return path;
}

// Uploads a single object straight to the store, with no manifest and no RemoteCopy. It returns
// the store's failure, or nullopt when both prepare and upload succeed. Tests use it to leave a
// folder without a manifest or to add a file the manifest does not list.
std::optional<TransferFailure> put(RemoteStore& store, const QString& folder, const QString& name,
                                   const QByteArray& data) {
    if (auto f = store.prepare(folder)) return f;
    QBuffer b;
    b.setData(data);
    b.open(QIODevice::ReadOnly);
    // Receives what the store confirms about the object, but the result is not looked at here.
    RemoteObject confirmed;
    return store.upload(b, data.size(), folder, name, {}, &confirmed);
}

// The S3 stand-in or the SSH server, and a store on it.
struct AnyRemote {
    std::unique_ptr<Store> s3;
    std::unique_ptr<SshServer> ssh;
    // Declared after both servers, so it is destroyed before the server it talks to.
    std::unique_ptr<RemoteStore> store;
    // "s3" starts the S3 Store with the prefix "ofis". Any other kind starts the SSH server and an
    // SftpStore under its "uzak" folder. Returns false if the server does not start.
    bool start(const QString& kind) {
        if (kind == "s3") {
            s3 = std::make_unique<Store>();
            if (!s3->start()) return false;
            // The null second argument means the store is given no cancel flag;
            // leftoverUploadTakenBack shows that a flag pointer goes in this place.
            store = std::make_unique<S3Store>(s3->config("ofis"), nullptr);
        } else {
            ssh = std::make_unique<SshServer>();
            if (!ssh->start()) return false;
            store = std::make_unique<SftpStore>(ssh->config(ssh->file("uzak")), nullptr);
        }
        return true;
    }
};

// Puts the clock back however a test ends.
struct ClockInPlace {
    // The clock the program reads while the object lives. Tests move it with clock.set().
    testing::FixedClock clock;
    explicit ClockInPlace(const QDateTime& t) : clock(t) { setClock(&clock); }
    // Restores the clock in the destructor, so an early return from a failed QVERIFY still leaves
    // the clock in place.
    ~ClockInPlace() { setClock(nullptr); }
};

}  // namespace

class TstRemote : public QObject {
    Q_OBJECT

private slots:
    // Clears the variables that applyEnvironment reads, so the machine's own settings cannot
    // redirect or re-key any store used here. environmentOverrides sets them again only for its
    // own span.
    void initTestCase() {
        for (const char* v : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_REGION",
                              "AWS_ENDPOINT_URL", "SSL_CERT_FILE"})
            qunsetenv(v);
    }

    // The stand-in's verifier takes what botocore signs and refuses what it
    // should: otherwise every other test here proves nothing.
    void standInAgreesWithBotocore() {
        // Runs an external Python check against the running store, passing its port, bucket, keys
        // and region. The check must exit 0 within 60 seconds. Its stdout and stderr are printed
        // when it does not.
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

    // where is "bucket|prefix" for S3 and "user@host:port|path" for SFTP, as built in parseTarget.
    // The rows show that a trailing slash is dropped, the SFTP port defaults to 22, and a raw
    // folder and its percent-encoded form give the same prefix.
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
        // A folder as people type it, and the same percent-encoded: one prefix.
        QTest::newRow("s3, a space and Turkish letters")
            << "s3://yedek/ofis/Şube 1" << true << "yedek|ofis/Şube 1";
        // %C5%9E and %20 decode to the same text as the row above, so both rows expect one prefix.
        QTest::newRow("s3, the same percent-encoded")
            << "s3://yedek/ofis/%C5%9Eube%201/" << true << "yedek|ofis/Şube 1";
        QTest::newRow("s3, dotted and dotless i, spaces")
            << " s3://yedek/İzmir Şubesi/ığdır çöğü " << true << "yedek|İzmir Şubesi/ığdır çöğü";
        // The bucket part has to pass S3 naming, while spaces are accepted in the prefix and the
        // path.
        QTest::newRow("s3, a space in the bucket") << "s3://ye dek/x" << false << "";
        QTest::newRow("sftp, a space and Turkish letters")
            << "sftp://yedekci@depo.local/srv/Şube Yedek" << true
            << "yedekci@depo.local:22|/srv/Şube Yedek";
        QTest::newRow("sftp, the same percent-encoded")
            << "sftp://yedekci@depo.local/srv/%C5%9Eube%20Yedek" << true
            << "yedekci@depo.local:22|/srv/Şube Yedek";
    }
    // Parses each row and checks the result, the problem text and the decoded location.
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

    // Each row lists the objects already on the remote, as name, size and a default third field,
    // and the archive names expected to be missing.
    void missing_data() {
        QTest::addColumn<QList<RemoteObject>>("remote");
        QTest::addColumn<QStringList>("missing");
        QTest::newRow("nothing there") << QList<RemoteObject>{} << QStringList{"a.z", "b.z"};
        QTest::newRow("one there") << QList<RemoteObject>{{"a.z", 10, {}}} << QStringList{"b.z"};
        // b.z is listed remotely at 7 bytes against 20 locally, so a size mismatch counts as
        // missing.
        QTest::newRow("one cut short")
            << QList<RemoteObject>{{"a.z", 10, {}}, {"b.z", 7, {}}} << QStringList{"b.z"};
        // The remote listing is out of order here, so matching goes by name and size, not
        // position.
        QTest::newRow("all there")
            << QList<RemoteObject>{{"b.z", 20, {}}, {"a.z", 10, {}}} << QStringList{};
    }
    void missing() {
        QFETCH(QList<RemoteObject>, remote);
        QFETCH(QStringList, missing);
        // In every row "unchecked.z" (unverified) and "../elsewhere" (a name that leaves the
        // folder) never appear among the missing. The result therefore holds only verified,
        // in-folder entries, in manifest order.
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
        // threshold is the size at which an archive goes multipart. parts counts the part PUTs
        // expected for the large archive.
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<qint64>("threshold");
        QTest::addColumn<qint64>("large");
        QTest::addColumn<int>("parts");  // of the large archive; 0: one PUT
        QTest::newRow("small archives, a Turkish prefix")
            << "ofis/Şube 1" << qint64(64 * kMiB) << qint64(300000) << 0;
        QTest::newRow("the bucket's top") << "" << qint64(64 * kMiB) << qint64(1) << 0;
        // 11 MiB + 12345 bytes in 5 MiB parts gives 5 MiB, 5 MiB and 1 MiB + 12345 bytes, which is
        // the 3 parts expected.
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
        // Covers a non-ASCII name, a name with a space and an empty archive, next to the large
        // one.
        LocalFolder local({{"Muhasebe_Şirket.z", large}, {"ek dosya.z", 4096}, {"bos.z", 0}});
        // The prefix as "Uzak Kopya" gives it, typed as people type it: the
        // signed request path must carry its space and letters encoded.
        const auto target =
            parseRemoteTarget(QStringLiteral("s3://%1/%2").arg(kBucket, prefix), nullptr);
        QVERIFY(target);
        QCOMPARE(target->prefix, prefix);
        S3Config config = store.config(target->prefix);
        config.multipartThreshold = threshold;
        // Parts of 5 MiB, the smallest the store accepts. The threshold decides whether the large
        // archive is split at all.
        config.minPartSize = 5 * kMiB;
        S3Store s3(config, nullptr);
        qint64 lastSent = -1, lastTotal = -1;
        // The progress callback must never go backwards or report more than the total. The last
        // values are kept to check that the copy ends exactly at the total.
        const CopyOutcome out = RemoteCopy(s3).copyFolder(local.path, [&](qint64 sent, qint64 total) {
            QVERIFY(sent >= lastSent && sent <= total);
            lastSent = sent;
            lastTotal = total;
        });
        QVERIFY2(out.ok(), qPrintable(failureReason(*out.failure)));
        // Archives arrive in manifest order, and the manifest is the last file copied.
        QCOMPARE(out.copied, local.names + QStringList{manifestFileName()});
        QCOMPARE(lastSent, lastTotal);
        // The remote folder is prefix + "/" + the dated name + "/", with no leading slash when the
        // prefix is empty. An example is "ofis/Şube 1/<day>/".
        const QString base = (prefix.isEmpty() ? QString() : prefix + "/") + datedFolderName(kDay) + "/";
        // Compares every copied object, manifest included, byte for byte against the local file.
        for (const QString& name : out.copied)
            QVERIFY2(readAll(store.object(base + name)) == readAll(local.file(name)), qPrintable(name));
        const QStringList requests = store.requests();
        // Each multipart part shows up in the request log as a line starting "PUT partNumber=".
        // Single-PUT rows expect none.
        QCOMPARE(requests.filter(QRegularExpression("^PUT partNumber=")).size(), parts);
        // No logged request ended with a 4xx or 5xx status, so nothing was refused along the way
        // and then retried.
        QCOMPARE(requests.filter(QRegularExpression(" [45]\\d\\d$")).size(), 0);

        // A second copy of the same folder must find nothing missing. The count of PUT and POST
        // requests stays where the first copy left it, so only listing happened.
        const CopyOutcome again = RemoteCopy(s3).copyFolder(local.path);
        QVERIFY(again.ok());
        QCOMPARE(again.copied, QStringList{});
        QCOMPARE(store.requests().filter(QRegularExpression("^(PUT|POST)")).size(),
                 requests.filter(QRegularExpression("^(PUT|POST)")).size());
    }

    // A key the store will not take is told at once, not tried again, with
    // what to change first; nothing reaches the store.
    void refusedForGood_data() {
        // advice is text the failure reason must contain, telling which setting to change.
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
        // A refused key or a missing bucket is final, so the failure is not marked for retry.
        QVERIFY(!out.failure->retry);
        const QString reason = failureReason(*out.failure);
        // The reason opens with the failure's own advice and also says that the local backup is
        // ready.
        QVERIFY2(reason.startsWith(out.failure->advice) && reason.contains(advice) &&
                     reason.contains("Yerel yedek hazır, uzak kopya alınamadı"),
                 qPrintable(reason));
        // Neither the real secret nor the wrong one may leak into a message shown to the user.
        QVERIFY(!reason.contains(kSecret) && !reason.contains(secret));
        // The first refused request ends the copy: exactly one request is sent, with no retries.
        QCOMPARE(s3.requestCount(), 1);
        // The local archive is left untouched, still 1000 bytes.
        QCOMPARE(readAll(local.file("Muhasebe.z")).size(), 1000);
        // No remote folder was created for the day.
        QVERIFY(!QFileInfo::exists(store.object("ofis/" + datedFolderName(kDay))));
    }

    // The store fails in the middle of a multipart upload: what passes is
    // tried again and the copy completes; what does not leaves no upload
    // behind, and the next copy completes it.
    void failingStore_data() {
        // times -1 makes the store fail every matching request until it is started again without
        // failure options.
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
        // Only requests matching "partNumber=2" fail: the second part of the 11 MiB archive. A
        // slow answer takes 3 seconds.
        QVERIFY2(store.start({"--fail", mode, "--fail-match", "partNumber=2", "--fail-times",
                              QString::number(times), "--slow-seconds", "3"}),
                 qPrintable(store.server.error()));
        LocalFolder local({{"Buyuk.z", 11 * kMiB}});
        S3Config config = store.config("ofis");
        // 11 MiB in 5 MiB parts gives three parts, so the failure falls in the middle of the
        // upload.
        config.multipartThreshold = config.minPartSize = 5 * kMiB;
        const QString key = "ofis/" + datedFolderName(kDay) + "/Buyuk.z";
        {
            S3Store s3(config, nullptr);
            const CopyOutcome out = RemoteCopy(s3).copyFolder(local.path);
            // A single failure is absorbed by the retries, and the copy succeeds with identical
            // bytes. A lasting failure ends the copy.
            QCOMPARE(out.ok(), times > 0);
            if (times > 0) {
                QCOMPARE(readAll(store.object(key)), readAll(local.file("Buyuk.z")));
                return;
            }
            // A failing store counts as passing trouble, so unlike a refused key the failure
            // allows a retry.
            QVERIFY(out.failure->retry);
            QVERIFY(failureReason(*out.failure).contains("Yerel yedek hazır"));
            // Part 2 was asked for exactly retry.attempts times before the copy gave up.
            QCOMPARE(store.requests().filter("partNumber=2").size(), config.retry.attempts);
            // The failed multipart upload was aborted, so none is left pending under "ofis" and no
            // object was written.
            QCOMPARE(store.pending("ofis").size(), 0);
            QVERIFY(!QFileInfo::exists(store.object(key)));
        }
        // Starting again without failure options lets the next copy through. The earlier store
        // object is out of scope by now.
        QVERIFY2(store.start(), qPrintable(store.server.error()));
        S3Config again = store.config("ofis");
        again.multipartThreshold = again.minPartSize = 5 * kMiB;
        S3Store retried(again, nullptr);
        // A fresh copy of the same folder completes the archive and leaves no pending upload.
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
        // One flag shared by the store and RemoteCopy, so both see the stop.
        std::atomic_bool cancel = false;
        S3Store stopped(config, &cancel);
        const CopyOutcome out = RemoteCopy(stopped, &cancel).copyFolder(
            local.path, [&](qint64 sent, qint64) { cancel = cancel || sent > 6 * kMiB; });
        QVERIFY(!out.ok());
        // The stopped copy leaves its multipart upload open instead of aborting it.
        QCOMPARE(store.pending("ofis").size(), 1);
        // A new store with no cancel flag. Its copy must clear the leftover upload and then send
        // the archive whole.
        S3Store s3(config, nullptr);
        QVERIFY(RemoteCopy(s3).copyFolder(local.path).ok());
        QCOMPARE(store.pending("ofis").size(), 0);
        QCOMPARE(readAll(store.object("ofis/" + datedFolderName(kDay) + "/Buyuk.z")),
                 readAll(local.file("Buyuk.z")));
    }

    // The same folder over SFTP: byte for byte, no temporary file left, the
    // manifest last; a second copy sends nothing.
    void sftpCopiesFolder_data() {
        // A folder under the SSH server's test folder; the second row adds a space and Turkish
        // letters.
        QTest::addColumn<QString>("folder");  // under the server's test folder, as typed
        QTest::newRow("plain") << "uzak/yedek";
        QTest::newRow("a space and Turkish letters") << "uzak/Şube 1/yedek";
    }
    void sftpCopiesFolder() {
        QFETCH(QString, folder);
        SshServer ssh;
        QVERIFY(ssh.start());
        // One archive of 3 MiB + 7 bytes and one of 10 bytes.
        LocalFolder local({{"Muhasebe_Şirket.z", 3 * kMiB + 7}, {"ek.z", 10}});
        const QString remote = ssh.file(folder);
        const auto target = parseRemoteTarget(
            QStringLiteral("sftp://root@127.0.0.1:%1%2").arg(ssh.port).arg(remote), nullptr);
        QVERIFY(target);
        QCOMPARE(target->path, remote);
        SftpStore store(ssh.config(target->path), nullptr);
        const CopyOutcome out = RemoteCopy(store).copyFolder(local.path);
        QVERIFY2(out.ok(), qPrintable(failureReason(*out.failure)));
        QCOMPARE(out.copied, local.names + QStringList{manifestFileName()});
        const QDir day(remote + "/" + datedFolderName(kDay));
        // Hidden files are counted too. The folder holds exactly the copied files, so no temporary
        // upload file is left.
        QCOMPARE(day.entryList(QDir::Files | QDir::Hidden).size(), out.copied.size());
        for (const QString& name : out.copied)
            QVERIFY2(readAll(day.filePath(name)) == readAll(local.file(name)), qPrintable(name));
        // A second copy finds everything in place and copies nothing.
        QCOMPARE(RemoteCopy(store).copyFolder(local.path).copied, QStringList{});
    }

    // A server whose key is not the one set is refused before the login:
    // nothing is sent, and the reason says what to do.
    void sftpHostKeyRefused_data() {
        // false leaves the host key unset, as on a first connection. true sets the fingerprint of
        // a different key, as if the server's key had changed.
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
        // The fingerprint the server really presents, in "SHA256:" form.
        const QString real = config.hostKey;
        QVERIFY(real.startsWith("SHA256:"));
        // Creates a second key pair, "other", whose public key gives a fingerprint that cannot
        // match the server.
        QVERIFY(SshServer::makeKey(ssh.file("other")));
        config.hostKey = known ? SshServer::fingerprint(ssh.file("other.pub")) : QString();
        SftpStore store(config, nullptr);
        const CopyOutcome out = RemoteCopy(store).copyFolder(local.path);
        QVERIFY(!out.ok());
        // A host key mismatch is final: not retried.
        QVERIFY(!out.failure->retry);
        const QString reason = failureReason(*out.failure);
        QVERIFY2(reason.contains("SFTP Sunucu Anahtari") && reason.contains("hiçbir şey gönderilmedi") &&
                     reason.contains("Yerel yedek hazır"),
                 qPrintable(reason));
        // The store reports the fingerprint it saw. '=' padding is removed from both sides before
        // comparing, so only the digest text counts.
        QCOMPARE(store.seenHostKey().remove('='), QString(real).remove('='));
        // Nothing was created on the server, not even the target folder.
        QVERIFY(!QFileInfo::exists(remote));
    }

    // The remote's old copies go by the local folders' rule: only what a
    // remote manifest lists, never the newest good copy of a database, never
    // a folder a copy may still be writing, one holding something else, or
    // one dated after today. Today 10.03.2026, three days kept.
    void prunesOldCopies_data() {
        // Every row runs twice, once against S3 and once against SFTP.
        QTest::addColumn<QString>("kind");
        // A folder spec is "<name> <db,db> [bare|stranger]". bare uploads the archives without a
        // manifest, and stranger adds an unlisted file after a full copy.
        QTest::addColumn<QStringList>("folders");  // "yyyymmdd db,db [bare|stranger]"
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QString>("said");
        struct Row {
            const char* name;
            QStringList folders, left;
            const char* said;
        };
        // With three days kept from 10.03.2026, 20260301 is old and 20260309 is recent. Row one
        // deletes 20260301 because 20260309 holds A and B. Row two keeps it because it holds the
        // only copy of B.
        const QList<Row> rows = {
            {"an old copy goes, manifest and all", {"20260301 A,B", "20260309 A,B"}, {"20260309"},
             "Eski uzak kopya silindi"},
            {"the newest good copy of a database stays", {"20260301 A,B", "20260309 A"},
             {"20260301", "20260309"}, "doğrulanmış en yeni kopya: B (SUNUCU)"},
            {"no manifest: a copy on its way", {"20260301 A bare", "20260309 A"},
             {"20260301", "20260309"}, "içerik dosyası (icerik.txt) yok"},
            {"a file the manifest does not list", {"20260301 A stranger", "20260309 A"},
             {"20260301", "20260309"}, "içerik dosyasında yazmayan: yabanci.txt"},
            {"dated after today", {"20260309 A", "20260320 A"}, {"20260309", "20260320"},
             "bugünden (10.03.2026) sonra"},
            {"not a dated folder", {"eski A bare", "20260309 A"}, {"20260309", "eski"},
             "adı bir tarih değil"},
        };
        for (const char* kind : {"s3", "sftp"})
            for (const Row& r : rows)
                QTest::addRow("%s: %s", kind, r.name) << kind << r.folders << r.left << r.said;
    }
    // Builds each folder locally, puts it on the remote as its spec says, prunes once, then checks
    // the message, the folders left and that the kept folders are whole.
    void prunesOldCopies() {
        QFETCH(QString, kind);
        QFETCH(QStringList, folders);
        QFETCH(QStringList, left);
        QFETCH(QString, said);
        AnyRemote remote;
        QVERIFY(remote.start(kind));
        RemoteStore& store = *remote.store;
        QTemporaryDir local;
        for (const QString& row : folders) {
            const QStringList f = row.split(' ');
            // Each row is rebuilt under a fresh local temporary folder with 1000-byte archives.
            const QString path = datedFolderOf(local.path(), f[0], f[1].split(','));
            if (f.value(2) == "bare") {
                for (const QString& db : f[1].split(','))
                    QVERIFY(!put(store, f[0], db + ".z", readAll(QDir(path).filePath(db + ".z"))));
                continue;
            }
            const CopyOutcome copied = RemoteCopy(store).copyFolder(path);
            QVERIFY2(copied.ok(), qPrintable(failureReason(*copied.failure)));
            // Added after the full copy, so the folder's manifest does not list it.
            if (f.value(2) == "stranger") QVERIFY(!put(store, f[0], "yabanci.txt", "x"));
        }
        const DetailLog log(local.filePath("ayrinti.log"));
        // Keeps three days with 2026-03-10 as today. Each decision is written to the log and also
        // returned in r.lines.
        const RemoteRetentionResult r = pruneRemote(store, 3, QDate(2026, 3, 10), log);
        QVERIFY(!r.failure);
        QCOMPARE(r.failed, QStringList{});
        QVERIFY2(r.lines.join('\n').contains(said), qPrintable(r.lines.join('\n')));
        QStringList there;
        // listFolders returns a failure or nothing. Sorting puts "eski" after the dated names, as
        // the rows expect.
        QVERIFY(!store.listFolders(&there));
        there.sort();
        QCOMPARE(there, left);
        // What stays is whole: every archive of a folder left is still there.
        for (const QString& row : folders) {
            const QStringList f = row.split(' ');
            if (!left.contains(f[0])) continue;
            QList<RemoteObject> objects;
            QVERIFY(!store.list(f[0], &objects));
            // At least one object for each database of the row, so pruning took no single file out
            // of a folder it kept.
            QVERIFY(objects.size() >= f[1].split(',').size());
        }
    }

    // Each copy goes under the lock the settings ask for, dated from the
    // program's clock; the store keeps it until then: the clean-up tells it
    // is kept, no failure, and takes it once the date has passed.
    void s3ObjectLock_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("governance") << "GOVERNANCE";
        QTest::newRow("compliance") << "COMPLIANCE";
    }
    void s3ObjectLock() {
        QFETCH(QString, mode);
        // The program clock reads 2026-03-01 10:00 UTC while the test runs.
        ClockInPlace at(QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC));
        Store store;
        // The store takes its own "now" from this file. The test moves the store's time apart from
        // the program's clock to show when the lock expires.
        const QString storeNow = store.dir.filePath("now");
        auto setStoreNow = [&](const char* when) {
            QFile f(storeNow);
            return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(when) > 0;
        };
        QVERIFY(setStoreNow("2026-03-01T10:00:00Z"));
        // "kilitli" is the store's lock-enabled bucket, and its clock comes from the file.
        QVERIFY2(store.start({"--lock-bucket", "kilitli", "--now-file", storeNow}),
                 qPrintable(store.server.error()));
        S3Config config = store.config("ofis");
        config.bucket = "kilitli";
        // The lock lasts until the program clock plus 5 days. The copy at 2026-03-01 10:00 is
        // locked until 2026-03-06T10:00:00Z, and the one on 03-02 until 03-07.
        config.lockDays = 5;
        config.lockMode = mode;
        config.multipartThreshold = config.minPartSize = 5 * kMiB;
        S3Store s3(config, nullptr);
        QTemporaryDir local;
        // The first folder's 11 MiB archive goes multipart; the second day's archive is 1000
        // bytes.
        const QString first = datedFolderOf(local.path(), "20260301", {"A"}, 11 * kMiB);
        for (const QString& day : QStringList{"20260301", "20260302"}) {
            // Each copy is made at 10:00 UTC on its own folder's day, which sets its lock date.
            at.clock.set(QDateTime(datedFolderDate(day), QTime(10, 0), Qt::UTC));
            const CopyOutcome out = RemoteCopy(s3).copyFolder(
                day == "20260301" ? first : datedFolderOf(local.path(), day, {"A"}));
            QVERIFY2(out.ok(), qPrintable(failureReason(*out.failure)));
        }

        // The whole archive's upload and the manifest's PUT carry the lock; a part does not need it.
        const QStringList locks = store.locks();
        // Only one multipart start carries a lock: the first day's large archive.
        QCOMPARE(locks.filter(QRegularExpression("^POST uploads= ")).size(), 1);
        QCOMPARE(locks.filter(" " + mode + " 2026-03-06T10:00:00Z").size(), 2);
        QCOMPARE(locks.filter(" " + mode + " 2026-03-07T10:00:00Z").size(), 2);
        // Two locks per day, one for the archive and one for the manifest, make four. None is on a
        // single part.
        QCOMPARE(locks.size(), 4);

        const DetailLog log(local.filePath("ayrinti.log"));
        // The store's time is before 03-06, so the 20260301 lock still holds.
        QVERIFY(setStoreNow("2026-03-04T00:00:00Z"));
        // Keeps one day with 03-08 as today, so 20260301 is due. Being locked, it is listed as
        // locked, not as failed or deleted.
        RemoteRetentionResult r = pruneRemote(s3, 1, QDate(2026, 3, 8), log);
        QCOMPARE(r.locked, QStringList{"20260301"});
        QCOMPARE(r.failed, QStringList{});
        QCOMPARE(r.deleted, QStringList{});
        QVERIFY2(r.lines.join('\n').contains("kilitli, tutuluyor"), qPrintable(r.lines.join('\n')));
        // The locked archive is still in the bucket, byte for byte.
        QCOMPARE(readAll(store.root() + "/kilitli/ofis/20260301/A.z"), readAll(first + "/A.z"));

        // One second past the retention date, so the store now allows the deletion.
        QVERIFY(setStoreNow("2026-03-06T10:00:01Z"));
        r = pruneRemote(s3, 1, QDate(2026, 3, 8), log);
        QCOMPARE(r.deleted, QStringList{"20260301"});
        QCOMPARE(r.locked, QStringList{});
        QStringList there;
        QVERIFY(!s3.listFolders(&there));
        QCOMPARE(there, QStringList{"20260302"});
        // Every version went, not just hidden behind a delete marker.
        QCOMPARE(QDir(store.root() + "/.versions").entryList(QDir::Files).size(), 2);
    }

    // A lock the settings do not make is refused with what to write there,
    // and nothing is sent unlocked instead.
    void s3LockSettings_data() {
        // days and mode are the settings as typed. lockDays and lockMode are what s3Config makes
        // of them, and problem is how the message must begin.
        QTest::addColumn<QString>("days");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("lockDays");
        QTest::addColumn<QString>("lockMode");
        QTest::addColumn<QString>("problem");
        QTest::newRow("off when empty") << "" << "" << 0 << "GOVERNANCE" << "";
        // A zero day count turns the lock off without complaint, yet the mode is still
        // upper-cased.
        QTest::newRow("off at 0, whatever the mode") << "0" << "kilit" << 0 << "KILIT" << "";
        QTest::newRow("governance by default") << "30" << "" << 30 << "GOVERNANCE" << "";
        QTest::newRow("compliance, any case") << " 7 " << "compliance" << 7 << "COMPLIANCE" << "";
        QTest::newRow("another mode") << "7" << "LEGAL" << 7 << "LEGAL"
                                      << "S3 Kilit Turu ayarını GOVERNANCE ya da COMPLIANCE yapın";
        // Text that is not a number becomes -1 days, and the problem names the days setting.
        QTest::newRow("days not a number") << "bir hafta" << "GOVERNANCE" << -1 << "GOVERNANCE"
                                           << "S3 Kilit Gunu ayarını";
        QTest::newRow("negative days") << "-3" << "GOVERNANCE" << -3 << "GOVERNANCE"
                                       << "S3 Kilit Gunu ayarını";
    }
    void s3LockSettings() {
        QFETCH(QString, days);
        QFETCH(QString, mode);
        QFETCH(int, lockDays);
        QFETCH(QString, lockMode);
        QFETCH(QString, problem);
        QTemporaryDir home;
        // Points user-scope settings at a temporary folder, so the test writes none of the user's
        // own settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());
        SettingsStore settings;
        settings.setValue(ayarkey::S3KilitGunu, days);
        settings.setValue(ayarkey::S3KilitTuru, mode);
        QString said;
        // Builds the config from the settings alone; said receives any problem with the lock
        // values.
        const S3Config config = s3Config(RemoteTarget{}, settings, QString(), &said);
        QCOMPARE(config.lockDays, lockDays);
        QCOMPARE(config.lockMode, lockMode);
        QVERIFY2(problem.isEmpty() ? said.isEmpty() : said.startsWith(problem), qPrintable(said));
        // Valid settings end here. Invalid ones go on to show that a copy with them is refused.
        if (problem.isEmpty()) return;

        Store store;
        QVERIFY2(store.start(), qPrintable(store.server.error()));
        S3Config usable = store.config("ofis");
        // Carries the rejected lock values into a config that is otherwise usable against the
        // running store.
        usable.lockDays = config.lockDays;
        usable.lockMode = config.lockMode;
        S3Store s3(usable, nullptr);
        LocalFolder folder({{"Muhasebe.z", 1000}});
        const CopyOutcome out = RemoteCopy(s3).copyFolder(folder.path);
        QVERIFY(!out.ok());
        QVERIFY(!out.failure->retry);
        QVERIFY2(failureReason(*out.failure).startsWith(problem), qPrintable(failureReason(*out.failure)));
        // Nothing was uploaded, with or without a lock.
        QCOMPARE(store.requests().filter(QRegularExpression("^(PUT|POST)")), QStringList{});
    }

    // Over HTTPS the store's certificate is checked: against the machine's
    // authorities, or the one "S3 Sertifika Dosyasi" names; an untrusted
    // store gets nothing and is not asked again.
    void s3ChecksTheCertificate_data() {
        QTest::addColumn<bool>("ownAuthority");
        QTest::newRow("the machine's authorities") << false;
        QTest::newRow("the store's own authority") << true;
    }
    void s3ChecksTheCertificate() {
        QFETCH(bool, ownAuthority);
        // A certificate, its key and the authority that signed it, made for this test. error is
        // empty when they were made.
        const auto& cert = StandIn::signedCertificate();
        QVERIFY2(cert.error.isEmpty(), qPrintable(cert.error));
        Store store;
        QVERIFY2(store.start({"--tls-cert", cert.cert, "--tls-key", cert.key}),
                 qPrintable(store.server.error()));
        QTemporaryDir home;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());
        SettingsStore settings;
        // Only the own-authority row names the signing authority in the certificate file setting.
        if (ownAuthority) settings.setValue(ayarkey::S3SertifikaDosyasi, cert.ca);
        S3Config config = s3Config(RemoteTarget{}, settings, QString());
        QCOMPARE(config.caFile, ownAuthority ? cert.ca : QString());
        const S3Config usable = store.config("ofis");
        // Keeps caFile from the settings and takes the HTTPS endpoint, keys, bucket, prefix and
        // retry rule from the running store.
        config.endpoint = QStringLiteral("https://127.0.0.1:%1").arg(store.server.port());
        config.accessKey = usable.accessKey;
        config.secretKey = usable.secretKey;
        config.bucket = usable.bucket;
        config.prefix = usable.prefix;
        config.retry = usable.retry;
        S3Store s3(config, nullptr);
        LocalFolder folder({{"Muhasebe.z", 1000}});
        const CopyOutcome out = RemoteCopy(s3).copyFolder(folder.path);
        if (ownAuthority) {
            QVERIFY2(out.ok(), qPrintable(out.ok() ? QString() : failureReason(*out.failure)));
            QCOMPARE(readAll(store.object("ofis/" + datedFolderName(kDay) + "/Muhasebe.z")),
                     readAll(folder.file("Muhasebe.z")));
            return;
        }
        // The machine's authorities do not trust this certificate, so the copy fails for good and
        // the reason names the certificate file setting.
        QVERIFY(!out.ok());
        QVERIFY(!out.failure->retry);
        QVERIFY2(failureReason(*out.failure).contains("S3 Sertifika Dosyasi"),
                 qPrintable(failureReason(*out.failure)));
        // Nothing reached the store: not a request of any kind.
        QCOMPARE(store.requests().filter(QRegularExpression("^(PUT|POST|GET|HEAD|DELETE)")),
                 QStringList{});
    }

    // The usual variables win over the stored values, as in other S3 tools.
    void environmentOverrides() {
        Store store;
        QVERIFY2(store.start(), qPrintable(store.server.error()));
        S3Config config;
        // A port 1 endpoint, old keys and another region: listing only works if the environment
        // replaces all of them.
        config.endpoint = "http://127.0.0.1:1";
        config.accessKey = "eski";
        config.secretKey = "eski";
        config.region = "eu-central-1";
        qputenv("AWS_ENDPOINT_URL", store.config("").endpoint.toUtf8());
        qputenv("AWS_ACCESS_KEY_ID", kAccess.toUtf8());
        qputenv("AWS_SECRET_ACCESS_KEY", kSecret.toUtf8());
        qputenv("AWS_REGION", "us-east-1");
        // Takes the values from the AWS_ variables set just above.
        applyEnvironment(&config);
        // Cleared right away, so no later test sees these values.
        for (const char* v : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_REGION", "AWS_ENDPOINT_URL"})
            qunsetenv(v);
        config.bucket = kBucket;
        S3Store s3(config, nullptr);
        QList<RemoteObject> listed;
        // listKeys returns nothing on success, which shows that the environment's endpoint, keys
        // and region were used.
        QVERIFY(!s3.listKeys(QString(), &listed));
    }
};

// Runs the tests under a non-GUI application object.
QTEST_GUILESS_MAIN(TstRemote)
#include "tst_remote.moc"
