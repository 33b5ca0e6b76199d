#include "restore/inflate.h"

#include <zlib.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <vector>

namespace morvane {

namespace {

constexpr qsizetype kReadPiece = 1024 * 1024;
constexpr qsizetype kWritePiece = 1024 * 1024;

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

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

}  // namespace

DigestResult sha256OfFile(const QString& path, const ReadProgress& progress,
                          const std::atomic_bool* cancel) {
    DigestResult r;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        r.error = QStringLiteral("%1 okunamadı: %2").arg(native(path), f.errorString());
        return r;
    }
    const qint64 total = f.size();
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

InflateResult inflateArchive(const QString& archive, const QString& destination,
                             const ReadProgress& progress, const std::atomic_bool* cancel) {
    InflateResult r;
    QFile in(archive);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        r.error = QStringLiteral("%1 okunamadı: %2").arg(native(archive), in.errorString());
        return r;
    }
    const qint64 total = in.size();
    QFile out(destination);
    // A plain new file: its rights come from the folder's default ACL, which
    // is what lets the server's account read it.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        r.error = QStringLiteral("%1 yazılamadı: %2").arg(native(destination), out.errorString());
        return r;
    }
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) {
        out.close();
        out.remove();
        r.error = QStringLiteral("zlib başlatılamadı");
        return r;
    }
    std::vector<unsigned char> inBuf(kReadPiece);
    std::vector<unsigned char> outBuf(kWritePiece);
    qint64 done = 0;
    bool ended = false;
    QString why;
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
        if (n == 0) break;
        if (done == 0 && (n < 2 || inBuf[0] != 0x1f || inBuf[1] != 0x8b)) {
            why = QStringLiteral("%1 bir gzip arşivi değil").arg(native(archive));
            break;
        }
        done += n;
        if (ended) {
            why = QStringLiteral("%1: arşivin sonunda fazladan veri var").arg(native(archive));
            break;
        }
        z.next_in = inBuf.data();
        z.avail_in = uInt(n);
        do {
            z.next_out = outBuf.data();
            z.avail_out = uInt(outBuf.size());
            const int rc = inflate(&z, Z_NO_FLUSH);
            const qint64 have = qint64(outBuf.size() - z.avail_out);
            if (have > 0 && out.write(reinterpret_cast<const char*>(outBuf.data()), have) != have) {
                why =
                    QStringLiteral("%1 yazılamadı: %2").arg(native(destination), out.errorString());
                break;
            }
            r.written += have;
            if (rc == Z_STREAM_END) {
                ended = true;
                if (z.avail_in > 0)
                    why = QStringLiteral("%1: arşivin sonunda fazladan veri var")
                              .arg(native(archive));
                break;
            }
            // Z_BUF_ERROR with nothing left to read only asks for more input.
            if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
            if (rc != Z_OK) {
                why = QStringLiteral("%1: %2").arg(native(archive), damage(z, rc));
                break;
            }
        } while (z.avail_in > 0 || z.avail_out == 0);
        if (progress) progress(done, total);
    }
    inflateEnd(&z);
    if (why.isEmpty() && !r.cancelled && !ended)
        why =
            done == 0
                ? QStringLiteral("%1 boş").arg(native(archive))
                : QStringLiteral("%1: arşiv eksik, beklenmedik yerde bitiyor").arg(native(archive));
    if (why.isEmpty() && !r.cancelled && !out.flush())
        why = QStringLiteral("%1 yazılamadı: %2").arg(native(destination), out.errorString());
    out.close();
    if (!why.isEmpty() || r.cancelled) {
        out.remove();
        r.error = why;
        return r;
    }
    r.ok = true;
    return r;
}

}  // namespace morvane
