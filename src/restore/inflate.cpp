/*
 * Prepares an archive for the restore by checking and unpacking it. sha256OfFile() hashes the
 * archive, inflatedSize() estimates its unpacked size, and inflateArchive() streams it into a new
 * destination file. On that path an age-encrypted archive is first decrypted piece by piece, then
 * fed to zlib as a single gzip member, and the output is written as it comes. Every reader opens
 * its file through platform::openUntrusted(). The two long-running calls poll an optional cancel
 * flag and report progress after each 1 MiB read. A failed or cancelled inflate removes the
 * partial destination file.
 */
#include "restore/inflate.h"

#include <zlib.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <memory>
#include <vector>

#include "common/fileerrors.h"
#include "crypto/age.h"
#include "platform/untrustedfile.h"

namespace morvane {

namespace {

constexpr qsizetype kReadPiece = 1024 * 1024;
constexpr qsizetype kWritePiece = 1024 * 1024;

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// The decryption's sentence inside one of ours: without its full stop.
QString clause(QString sentence) {
    while (sentence.endsWith(QLatin1Char('.'))) sentence.chop(1);
    return sentence;
}

// A null flag means the work can never be cancelled. The relaxed load is enough because the flag
// is only polled between pieces.
bool stopped(const std::atomic_bool* cancel) {
    return cancel && cancel->load(std::memory_order_relaxed);
}

// zlib's words for a damaged member, in the user's.
QString damage(const z_stream& z, int rc) {
    if (rc == Z_MEM_ERROR) return QStringLiteral("bellek yetmedi");
    const QByteArray msg = z.msg ? QByteArray(z.msg) : QByteArray();
    if (msg == "incorrect data check")
        return QStringLiteral("arşiv bozuk: içeriğin CRC-32 değeri arşivin sonundakiyle tutmuyor");
    if (msg == "incorrect length check")
        return QStringLiteral("arşiv bozuk: açılan uzunluk arşivin sonundakiyle tutmuyor");
    return QStringLiteral("arşiv bozuk (zlib: %1)")
        .arg(msg.isEmpty() ? QString::number(rc) : QString::fromLatin1(msg));
}

// The whole piece, or false: a write the disk cuts short is written on until
// the system says why (a short write alone carries no reason).
bool writeAll(QFile& out, const char* data, qint64 n) {
    while (n > 0) {
        const qint64 w = out.write(data, n);
        if (w <= 0) return false;
        data += w;
        n -= w;
    }
    return true;
}

// Checks the QFile's ResourceError first; otherwise reports full only when the destination
// folder's volume has no bytes left.
bool diskIsFull(const QFile& out, const QString& destination) {
    if (out.error() == QFileDevice::ResourceError) return true;
    const QStorageInfo disk(QFileInfo(destination).absolutePath());
    return disk.isValid() && disk.bytesAvailable() == 0;
}

}  // namespace

// A listed raw size wins and is exact. Otherwise the size comes from the gzip trailer's last four
// bytes, and any file that cannot be read that far leaves the result as it was constructed.
InflatedSize inflatedSize(const QString& archive, qint64 listedRawSize) {
    InflatedSize s;
    if (listedRawSize >= 0) {
        s.bytes = listedRawSize;
        s.exact = true;
        return s;
    }
    const platform::UntrustedFile f = platform::openUntrusted(archive);
    constexpr qint64 kFraming = 18;  // the gzip header without extras, and the trailer
    if (f.outcome != platform::UntrustedFile::Outcome::Opened || f.size < kFraming) return s;
    unsigned char head[2], tail[4];
    if (f.file->read(reinterpret_cast<char*>(head), 2) != 2 || head[0] != 0x1f ||
        head[1] != 0x8b)
        return s;  // no gzip file: its decompression says so at once
    if (!f.file->seek(f.size - 4) || f.file->read(reinterpret_cast<char*>(tail), 4) != 4)
        return s;
    // Little-endian: trailer bytes 00 10 00 00 give 0x1000, which is 4096 bytes.
    const qint64 isize = qint64(tail[0]) | qint64(tail[1]) << 8 | qint64(tail[2]) << 16 |
                         qint64(tail[3]) << 24;
    // Only the size modulo 4 GiB: a larger set may still fill the disk, and
    // the decompression then says so.
    s.bytes = isize;
    return s;
}

// Hashes the file in 1 MiB reads. `size` counts the bytes actually read, and `ok` is set only
// after reaching end of file. Cancelling returns with neither a digest nor `ok`.
DigestResult sha256OfFile(const QString& path, const ReadProgress& progress,
                          const std::atomic_bool* cancel) {
    DigestResult r;
    platform::UntrustedFile opened = platform::openUntrusted(path);
    if (opened.outcome != platform::UntrustedFile::Outcome::Opened) {
        r.error = QStringLiteral("%1 okunamadı: %2")
                      .arg(native(path), opened.outcome == platform::UntrustedFile::Outcome::Missing
                                             ? QStringLiteral("dosya bulunamadı")
                                             : opened.error);
        return r;
    }
    QFile& f = *opened.file;
    const qint64 total = opened.size;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buffer(kReadPiece);
    for (;;) {
        if (stopped(cancel)) {
            r.cancelled = true;
            return r;
        }
        const qint64 n = f.read(buffer.data(), qint64(buffer.size()));
        if (n < 0) {
            r.error = QStringLiteral("%1 okunamadı: %2").arg(native(path), f.errorString());
            return r;
        }
        if (n == 0) break;
        hash.addData(QByteArrayView(buffer.data(), n));
        r.size += n;
        if (progress) progress(r.size, total);
    }
    r.sha256 = hash.result();
    r.ok = true;
    return r;
}

// Pipeline: read a piece of the archive, decrypt it when `fileKey` is given, hand it to feed(),
// then report progress. Any failure sets `why`, which stops the loop. After the loop, zlib is
// released and the destination is flushed and closed, or removed on failure.
InflateResult inflateArchive(const QString& archive, const QString& destination,
                             const ReadProgress& progress, const std::atomic_bool* cancel,
                             const QByteArray& fileKey) {
    InflateResult r;
    platform::UntrustedFile opened = platform::openUntrusted(archive);
    if (opened.outcome != platform::UntrustedFile::Outcome::Opened) {
        r.error = QStringLiteral("%1 okunamadı: %2")
                      .arg(native(archive),
                           opened.outcome == platform::UntrustedFile::Outcome::Missing
                               ? QStringLiteral("dosya bulunamadı")
                               : opened.error);
        return r;
    }
    QFile& in = *opened.file;
    const qint64 total = opened.size;
    QFile out(destination);
    // A plain new file: its rights come from the folder's default ACL, which
    // is what lets the server's account read it.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        r.error = QStringLiteral("%1 yazılamadı: %2").arg(native(destination), out.errorString());
        return r;
    }
    z_stream z{};
    // Window bits 15+16 make zlib accept only a gzip wrapper and check its CRC-32 and length
    // trailer.
    if (inflateInit2(&z, 15 + 16) != Z_OK) {
        out.close();
        out.remove();
        r.error = QStringLiteral("zlib başlatılamadı");
        return r;
    }
    const std::unique_ptr<age::Decryptor> decrypt =
        fileKey.isEmpty() ? nullptr : age::Decryptor::withFileKey(fileKey);
    std::vector<unsigned char> inBuf(kReadPiece);
    std::vector<unsigned char> outBuf(kWritePiece);
    QByteArray plain;  // what the decryption gave for this piece
    qint64 done = 0;   // the archive's bytes read
    qint64 fed = 0;    // the gzip member's bytes handed to zlib
    bool ended = false;
    QString why;

    // One piece of the gzip member into the destination.
    auto feed = [&](const unsigned char* data, qint64 n) {
        if (n <= 0) return;
        // Only the first non-empty piece is checked for the gzip magic. Without a key, age-looking
        // data (judged by at most its first 32 bytes) gets a message asking for the key file or
        // passphrase instead of "not gzip".
        if (fed == 0 && (n < 2 || data[0] != 0x1f || data[1] != 0x8b)) {
            why = !decrypt && age::looksEncrypted(QByteArray(reinterpret_cast<const char*>(data),
                                                             int(std::min<qint64>(n, 32))))
                      ? QStringLiteral("%1 şifreli (age); açmak için gizli anahtar dosyasını ya da "
                                       "parolayı verin")
                            .arg(native(archive))
                      : QStringLiteral("%1 bir gzip arşivi değil").arg(native(archive));
            return;
        }
        fed += n;
        // After the stream has ended, any further non-empty piece is trailing data.
        if (ended) {
            why = QStringLiteral("%1: arşivin sonunda fazladan veri var").arg(native(archive));
            return;
        }
        z.next_in = const_cast<unsigned char*>(data);
        z.avail_in = uInt(n);
        // Keeps inflating while input remains, or while the output buffer came back full and more
        // output may be pending.
        do {
            z.next_out = outBuf.data();
            z.avail_out = uInt(outBuf.size());
            const int rc = inflate(&z, Z_NO_FLUSH);
            const qint64 have = qint64(outBuf.size() - z.avail_out);
            if (have > 0 && !writeAll(out, reinterpret_cast<const char*>(outBuf.data()), have)) {
                r.diskFull = diskIsFull(out, destination);
                why = QStringLiteral("%1 yazılamadı: %2")
                          .arg(native(destination), writeProblem(destination, out));
                return;
            }
            r.written += have;
            // A stream end with input still left in this piece means bytes follow the gzip member.
            if (rc == Z_STREAM_END) {
                ended = true;
                if (z.avail_in > 0)
                    why = QStringLiteral("%1: arşivin sonunda fazladan veri var")
                              .arg(native(archive));
                return;
            }
            // Z_BUF_ERROR with nothing left to read only asks for more input.
            if (rc == Z_BUF_ERROR && z.avail_in == 0) return;
            if (rc != Z_OK) {
                why = QStringLiteral("%1: %2").arg(native(archive), damage(z, rc));
                return;
            }
        } while (z.avail_in > 0 || z.avail_out == 0);
    };
    auto feedPlain = [&]() {
        feed(reinterpret_cast<const unsigned char*>(plain.constData()), plain.size());
        plain.clear();
    };

    while (why.isEmpty()) {
        if (stopped(cancel)) {
            r.cancelled = true;
            break;
        }
        const qint64 n = in.read(reinterpret_cast<char*>(inBuf.data()), qint64(inBuf.size()));
        if (n < 0) {
            why = QStringLiteral("%1 okunamadı: %2").arg(native(archive), in.errorString());
            break;
        }
        if (n == 0) {
            // The last chunk of an encrypted archive is known only at its end.
            QString broken;
            // finish() is called only when some bytes were read. An empty encrypted file therefore
            // falls through to the "empty" message below.
            if (decrypt && done > 0 && !decrypt->finish(&plain, &broken))
                why = QStringLiteral("%1: %2").arg(native(archive), clause(broken));
            else if (decrypt)
                feedPlain();
            break;
        }
        done += n;
        if (decrypt) {
            QString broken;
            if (!decrypt->update(reinterpret_cast<const char*>(inBuf.data()), n, &plain, &broken)) {
                why = QStringLiteral("%1: %2").arg(native(archive), clause(broken));
                break;
            }
            feedPlain();
        } else {
            feed(inBuf.data(), n);
        }
        if (progress) progress(done, total);
    }
    inflateEnd(&z);
    // No error, no cancel and no stream end means the input stopped early: "empty" when nothing
    // was read, truncated otherwise.
    if (why.isEmpty() && !r.cancelled && !ended)
        why =
            done == 0
                ? QStringLiteral("%1 boş").arg(native(archive))
                : QStringLiteral("%1: arşiv eksik, beklenmedik yerde bitiyor").arg(native(archive));
    // Unbuffered output is flushed anyway so that a late write failure still counts as a failed
    // inflate.
    if (why.isEmpty() && !r.cancelled && !out.flush()) {
        r.diskFull = diskIsFull(out, destination);
        why = QStringLiteral("%1 yazılamadı: %2")
                  .arg(native(destination), writeProblem(destination, out));
    }
    out.close();
    // A partial file is never left behind, whether the inflate failed or was cancelled.
    if (!why.isEmpty() || r.cancelled) {
        out.remove();
        r.error = why;
        return r;
    }
    r.ok = true;
    return r;
}

}  // namespace morvane
