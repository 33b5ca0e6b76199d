#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>

namespace morvane {

// Reading an archive back for a restore. Both are blocking, for worker
// threads; both read in fixed pieces, so memory stays small whatever the size.
// `progress` gets the archive's bytes read so far and its size.
using ReadProgress = std::function<void(qint64 done, qint64 total)>;

struct DigestResult {
    bool ok = false;
    bool cancelled = false;
    QString error;      // the file and the system's reason, in Turkish
    QByteArray sha256;  // 32 bytes
    qint64 size = 0;
};

// The SHA-256 of a file's bytes. The archive lies in a folder the server's
// account may write: a link or a FIFO at its path is refused, never followed
// or waited on (as for inflateArchive).
DigestResult sha256OfFile(const QString& path, const ReadProgress& progress = {},
                          const std::atomic_bool* cancel = nullptr);

struct InflateResult {
    bool ok = false;
    bool cancelled = false;
    bool diskFull = false;  // the destination's disk filled up; nothing of it is left
    QString error;  // names the archive or the destination, in Turkish
    qint64 written = 0;
};

// How much an archive opens into, known before opening it.
struct InflatedSize {
    qint64 bytes = -1;  // -1: not known (not a gzip file, unreadable)
    // Exact when the manifest lists it; otherwise the gzip trailer's length,
    // which is the size modulo 4 GiB: above that only a lower bound.
    bool exact = false;
};

// The manifest's raw size when it gives one (`listedRawSize` >= 0), else
// what the archive's trailer tells.
InflatedSize inflatedSize(const QString& archive, qint64 listedRawSize);

// Decompresses the one gzip member of `archive` into a new file at
// `destination` (never an existing one). zlib checks the member's CRC-32 and
// length against its trailer; anything after the member is an error, as for
// the archive's check when it was written. With a `fileKey` the archive is an
// age file: each piece is authenticated and decrypted as it is read, and only
// then inflated, so no plaintext archive is ever written and nothing that
// fails to authenticate reaches the destination's reader. On any failure
// the destination is removed.
InflateResult inflateArchive(const QString& archive, const QString& destination,
                             const ReadProgress& progress = {},
                             const std::atomic_bool* cancel = nullptr,
                             const QByteArray& fileKey = {});

}  // namespace morvane
