#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <atomic>

#include "remote/remotestore.h"

namespace morvane::remote {

// How to reach one S3-compatible bucket.
struct S3Config {
    // "https://minio.local:9000": requests go to <endpoint>/<bucket>/<key>
    // (path-style, what MinIO and Ceph expect). Empty: the region's own
    // provider, addressed as <bucket>.s3.<region>.amazonaws.com.
    QString endpoint;
    QString region = QStringLiteral("us-east-1");
    QString accessKey;
    QString secretKey;  // kept in memory only: never in a log, a setting or an argument
    QString bucket;
    QString prefix;     // the folder inside the bucket, without slashes at its ends; may be empty
    QString caFile;     // empty: SSL_CERT_FILE or the machine's authorities

    // A file up to this size goes in one PUT; above it, as a multipart upload
    // with parts of max(minPartSize, size / 10000) (the store takes 10,000 parts).
    qint64 multipartThreshold = qint64(64) << 20;
    qint64 minPartSize = qint64(8) << 20;
    RetryPolicy retry{5, 2000, 2};
    // A transfer that moves nothing for this long is given up (and retried);
    // a large archive is allowed all the time it needs otherwise.
    long stallSecs = 60;
    // Object Lock ("S3 Kilit Gunu", "S3 Kilit Turu"): each copy is kept by
    // the store for this many days from the clock's now, so that someone
    // holding the keys cannot delete it; 0: no lock. The bucket must have
    // been made with Object Lock on.
    int lockDays = 0;
    QString lockMode = QStringLiteral("GOVERNANCE");  // or COMPLIANCE
};

// Why `days` and `mode` make no lock the store accepts (Turkish, what to do
// first); empty when they do, or when days is 0 (no lock).
QString s3LockProblem(int days, const QString& mode);

// Reads the environment over the stored values, as other S3 tools do:
// AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_REGION, AWS_ENDPOINT_URL.
void applyEnvironment(S3Config* config);

// An unfinished multipart upload: its key and id.
struct PendingUpload {
    QString key;
    QString uploadId;
};

// The S3 requests a copy needs, signed (AWS Signature Version 4) by libcurl,
// the payload's SHA-256 sent with each, every body streamed from its device in
// bounded memory, each request retried by the config's rule when what failed
// may pass.
class S3Store : public RemoteStore {
public:
    S3Store(S3Config config, const std::atomic_bool* cancel);

    std::optional<TransferFailure> list(const QString& folder, QList<RemoteObject>* out) override;
    std::optional<TransferFailure> prepare(const QString& folder) override;
    std::optional<TransferFailure> upload(QIODevice& source, qint64 size, const QString& folder,
                                          const QString& name, const Progress& progress,
                                          RemoteObject* confirmed) override;
    QString describe(const QString& folder, const QString& name) const override;
    std::optional<TransferFailure> listFolders(QStringList* out) override;
    std::optional<TransferFailure> fetch(const QString& folder, const QString& name, qint64 cap,
                                         QByteArray* out, bool* found) override;
    // Every version of the key goes (a bucket with Object Lock keeps
    // versions, and a plain delete there only hides the copy behind a
    // marker); a version still under its lock stays, and says so.
    std::optional<TransferFailure> remove(const QString& folder, const QString& name,
                                          bool* locked) override;

    // Every key under `keyPrefix` (a full key prefix inside the bucket).
    std::optional<TransferFailure> listKeys(const QString& keyPrefix, QList<RemoteObject>* out);
    std::optional<TransferFailure> pendingUploads(const QString& keyPrefix,
                                                  QList<PendingUpload>* out);
    std::optional<TransferFailure> abortUpload(const PendingUpload& upload);
    // Size and ETag of one object; `found` false when there is none.
    std::optional<TransferFailure> head(const QString& key, RemoteObject* out, bool* found);

    // The key of `name` in a dated folder.
    QString keyOf(const QString& folder, const QString& name) const;

    // How many requests were sent, retries included.
    int requestCount() const { return requests_; }

    struct Body;
    struct Response {
        long status = 0;
        QByteArray body;
        QMap<QByteArray, QByteArray> headers;  // names in lower case
    };

private:
    std::optional<TransferFailure> send(const QByteArray& method, const QString& key,
                                        const QByteArray& query, Body* body,
                                        const QList<QByteArray>& extraHeaders, Response* out,
                                        const QString& what);
    std::optional<TransferFailure> sendWithRetries(const QByteArray& method, const QString& key,
                                                   const QByteArray& query, Body* body,
                                                   const QList<QByteArray>& extraHeaders,
                                                   Response* out, const QString& what);
    std::optional<TransferFailure> putSingle(QIODevice& source, qint64 size, const QString& key,
                                             const Progress& progress, QByteArray* md5);
    std::optional<TransferFailure> putMultipart(QIODevice& source, qint64 size,
                                                const QString& key, const Progress& progress,
                                                QString* etag);
    QByteArray urlFor(const QString& key, const QByteArray& query) const;
    // The headers that put a new copy under the configured lock; none without one.
    QList<QByteArray> lockHeaders() const;

    S3Config config_;
    const std::atomic_bool* cancel_ = nullptr;
    int requests_ = 0;
};

// The part size a multipart upload of `size` bytes uses.
qint64 partSizeFor(qint64 size, qint64 minPartSize);

// S3's encoding of a key or a query value: every byte but A-Z a-z 0-9 - _ . ~
// as %XX; in a key, '/' kept.
QByteArray s3Encode(const QString& text, bool keepSlash);

}  // namespace morvane::remote
