// Compresses one file with the program's compressor and prints the figures:
//   bench_compress SOURCE DESTINATION [LEVEL [THREADS]]
// Prints: bytes in, bytes out, seconds, MB/s, ratio. Exit status 1 on failure.
//   bench_compress --make-data PATH MEGABYTES
// Writes a reproducible test file: database-like 8 KiB pages (row headers,
// numbers, names, dates, free space) with stretches of log text between them.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "backup/compressor.h"

namespace {

int makeData(const QString& path, qint64 megabytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(f.errorString()));
        return 1;
    }
    std::mt19937_64 rng(20050330);
    static const char* const names[] = {"AHMET",   "MEHMET", "AYSE",   "FATMA",   "MUSTAFA",
                                        "EMINE",   "ALI",    "HATICE", "HUSEYIN", "ZEYNEP",
                                        "IBRAHIM", "ELIF",   "YILMAZ", "KAYA",    "DEMIR",
                                        "SAHIN",   "CELIK",  "YILDIZ", "OZTURK",  "AYDIN"};
    static const char* const words[] = {"fatura",  "kesildi",   "tahsilat", "cari", "hesap",
                                        "stok",    "giris",     "cikis",    "depo", "musteri",
                                        "odeme",   "vade",      "iskonto",  "kdv",  "irsaliye",
                                        "siparis", "onaylandi", "iptal",    "kasa", "banka"};
    const qint64 total = megabytes * 1024 * 1024;
    std::vector<char> page(8192);
    qint64 written = 0;
    qint64 pageNo = 0;
    while (written < total) {
        if (pageNo % 16 == 15) {
            // A page of log text.
            std::string text;
            while (text.size() < page.size()) {
                char line[160];
                std::snprintf(
                    line, sizeof line, "2005-03-%02d %02d:%02d:%02d islem %llu: %s %s %s %s\r\n",
                    int(rng() % 28 + 1), int(rng() % 24), int(rng() % 60), int(rng() % 60),
                    (unsigned long long)(rng() % 1000000), words[rng() % 20], words[rng() % 20],
                    names[rng() % 20], words[rng() % 20]);
                text += line;
            }
            std::memcpy(page.data(), text.data(), page.size());
        } else {
            std::memset(page.data(), 0, page.size());
            // Page header.
            std::memcpy(page.data(), &pageNo, sizeof pageNo);
            page[8] = 1;
            size_t at = 96;
            const int rows = int(rng() % 40) + 20;
            for (int r = 0; r < rows && at + 120 < page.size(); ++r) {
                char row[128];
                const int n = std::snprintf(
                    row, sizeof row, "%c%c%08u%-20s%-20s%010lld2005%02d%02d%12.2f", 0x30, 0x00,
                    unsigned(rng() % 100000), names[rng() % 20], names[rng() % 20],
                    (long long)(rng() % 10000000000LL), int(rng() % 12 + 1), int(rng() % 28 + 1),
                    double(rng() % 10000000) / 100.0);
                std::memcpy(page.data() + at, row, size_t(n));
                at += size_t(n);
            }
        }
        const qint64 n = std::min<qint64>(qint64(page.size()), total - written);
        if (f.write(page.data(), n) != n) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(f.errorString()));
            return 1;
        }
        written += n;
        ++pageNo;
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() == 4 && a[1] == QLatin1String("--make-data"))
        return makeData(a[2], a[3].toLongLong());
    if (a.size() < 3) {
        std::fprintf(stderr, "usage: %s SOURCE DESTINATION [LEVEL [THREADS]]\n", argv[0]);
        return 2;
    }
    const int level = a.size() > 3 ? a[3].toInt() : 5;
    const int threads = a.size() > 4 ? a[4].toInt() : 0;
    QElapsedTimer t;
    t.start();
    const morvane::CompressResult r =
        morvane::compressFile(a[1], a[2], level, {}, nullptr, threads);
    const double secs = t.nsecsElapsed() / 1e9;
    if (!r.ok) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(r.error));
        return 1;
    }
    const qint64 out = QFileInfo(a[2]).size();
    std::printf("in=%lld out=%lld seconds=%.3f MBps=%.1f ratio=%.4f crc=%08x\n",
                (long long)r.length, (long long)out, secs, r.length / 1e6 / secs,
                r.length ? double(out) / r.length : 0.0, unsigned(r.crc));
    return 0;
}
