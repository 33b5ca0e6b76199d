// Compresses one file with the program's compressor and prints the figures:
//   bench_compress SOURCE DESTINATION [LEVEL [THREADS]] [--no-check] [--normal-priority]
// LEVEL is a zlib level or a "Sikistirma Duzeyi" word (dengeli, hizli, siki).
// Prints: bytes in, bytes out, seconds, MB/s, ratio. Exit status 1 on failure.
// By default the archive is checked as it is written and the workers run at
// background priority, as in a backup run; the two flags switch that off to
// show what each costs.
//   bench_compress --make-data PATH MEGABYTES
// Writes a reproducible database-like test file (bench/common/dbdata.h).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "archive/compressor.h"
#include "common/dbdata.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QStringList a = app.arguments();
    if (a.size() == 4 && a[1] == QLatin1String("--make-data")) {
        QString error;
        if (morvane::bench::writeDatabaseLikeData(a[2], a[3].toLongLong() * 1024 * 1024, &error))
            return 0;
        std::fprintf(stderr, "%s: %s\n", qPrintable(a[2]), qPrintable(error));
        return 1;
    }
    morvane::CompressOptions options;
    options.verify = !a.removeAll(QStringLiteral("--no-check"));
    options.background = !a.removeAll(QStringLiteral("--normal-priority"));
    if (a.size() < 3) {
        std::fprintf(stderr,
                     "usage: %s SOURCE DESTINATION [LEVEL [THREADS]] [--no-check] "
                     "[--normal-priority]\n",
                     argv[0]);
        return 2;
    }
    int level = a.size() > 3 ? a[3].toInt() : 5;
    if (const auto named = morvane::parseCompressionLevel(a.value(3))) {
        level = morvane::zlibLevelOf(*named);
        options.fast = *named == morvane::CompressionLevel::Hizli;
    }
    options.threads = a.size() > 4 ? a[4].toInt() : 0;
    QElapsedTimer t;
    t.start();
    const morvane::CompressResult r = morvane::compressFile(a[1], a[2], level, {}, nullptr, options);
    const double secs = t.nsecsElapsed() / 1e9;
    if (!r.ok) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(r.error));
        return 1;
    }
    std::printf("in=%lld out=%lld seconds=%.3f MBps=%.1f ratio=%.4f crc=%08x verified=%d sha256=%s\n",
                (long long)r.length, (long long)r.archiveSize, secs, r.length / 1e6 / secs,
                r.length ? double(r.archiveSize) / r.length : 0.0, unsigned(r.crc),
                int(r.verified), r.sha256.toHex().constData());
    return 0;
}
