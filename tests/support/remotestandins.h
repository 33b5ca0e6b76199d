/*
 * Fixtures for remote backup stores: fixed credentials and bucket, file and random-data helpers,
 * and Store, which runs s3_server.py through HelperServer on a private temporary folder. After
 * start(), config() points an S3Store at the server's port, object() maps a key to its file under
 * the bucket folder, and requests() and locks() read the server's JSON-lines log back as text.
 */
#pragma once
// The remote stores a copy off the machine goes to, for the tests: the strict
// S3 stand-in (tests/support/s3_server.py) on its own folder of buckets, and
// a real OpenSSH server (support/sshserver.h).

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include "remote/s3client.h"
#include "remote/sftpstore.h"
#include "support/helperserver.h"
#include "support/sshserver.h"

namespace morvane::testing {

using remote::PendingUpload;
using remote::RetryPolicy;
using remote::S3Config;
using remote::S3Store;
using remote::SftpConfig;

inline const QString kAccess = QStringLiteral("AKIAMORVANETEST");
inline const QString kSecret = QStringLiteral("gizli/Anahtar+1");
inline const QString kBucket = QStringLiteral("yedek");
inline constexpr qint64 kMiB = 1 << 20;

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    // A missing file reads as "<missing>", so it never equals expected empty content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline QByteArray noise(qint64 size, quint32 seed) {
    QByteArray data(size, Qt::Uninitialized);
    // The same seed and size give the same bytes, so a test can rebuild what it uploaded.
    QRandomGenerator g(seed);
    for (qint64 i = 0; i + 4 <= size; i += 4) {
        const quint32 v = g.generate();
        memcpy(data.data() + i, &v, 4);
    }
    return data;
}

// The stand-in, on its own folder of buckets.
struct Store {
    QTemporaryDir dir;
    HelperServer server;
    QString root() const { return dir.filePath("root"); }
    QString log() const { return dir.filePath("requests.log"); }
    bool start(const QStringList& extra = {}) {
        // Stopping first lets a test restart the server with other extra options.
        server.stop();
        return server.start(QStringLiteral("s3_server.py"),
                            QStringList{"--root", root(), "--bucket", kBucket, "--access", kAccess,
                                        "--secret", kSecret, "--log", log()} +
                                extra);
    }
    S3Config config(const QString& prefix) const {
        S3Config c;
        c.endpoint = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
        c.accessKey = kAccess;
        c.secretKey = kSecret;
        c.bucket = kBucket;
        c.prefix = prefix;
        // Small retry and stall values keep tests that provoke failures short.
        c.retry = RetryPolicy{3, 20, 2};
        c.stallSecs = 1;
        return c;
    }
    QString object(const QString& key) const { return root() + "/" + kBucket + "/" + key; }
    // The requests the store saw: "METHOD query status" each.
    QStringList requests() const {
        QStringList out;
        for (const QByteArray& line : readAll(log()).split('\n')) {
            if (line.trimmed().isEmpty()) continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            // Status goes through QVariant so a numeric JSON value still prints as text.
            out << QStringLiteral("%1 %2 %3").arg(o["method"].toString(), o["query"].toString(),
                                                  o["status"].toVariant().toString());
        }
        return out;
    }
    // The lock headers of each request that had them: "METHOD query MODE DATE".
    QStringList locks() const {
        QStringList out;
        for (const QByteArray& line : readAll(log()).split('\n')) {
            // A blank line parses to an empty object without "lock", so it is skipped here too.
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.contains("lock"))
                out << QStringLiteral("%1 %2 %3").arg(o["method"].toString(), o["query"].toString(),
                                                      o["lock"].toString());
        }
        return out;
    }
    QList<PendingUpload> pending(const QString& prefix) {
        S3Store s(config(prefix), nullptr);
        QList<PendingUpload> out;
        // A true return from pendingUploads adds a "<listing failed>" entry, which makes any
        // comparison with the expected list fail.
        if (s.pendingUploads(QString(), &out)) out << PendingUpload{"<listing failed>", {}};
        return out;
    }
};

}  // namespace morvane::testing
