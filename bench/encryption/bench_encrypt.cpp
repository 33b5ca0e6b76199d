// What encrypting the archives costs: the same input compressed as a backup
// run compresses it (level 5, checked as it is written, background priority),
// once into a plain ".z" and once into a ".z.age" for one X25519 recipient.
//   bench_encrypt [SMALL_MB [LARGE_MB [ROUNDS]]]      (defaults 64, 256, 7)
// Each measurement is a process of its own, so that each has its own peak
// memory; the two kinds alternate round by round (and which goes first
// alternates too), so that a machine that gets busier or quieter meanwhile
// weighs on both alike. Prints, for each size, the median wall and processor
// time (all threads, user and system) of each kind, what encryption adds to
// each in percent (the goal: at most 5 %), and each kind's median peak
// resident memory. On a machine others share the processor time is the
// figure to judge: the workers run at background priority and yield, so the
// wall time there measures the others' load more than this work; last, how much the encryption's extra
// memory grows from the small input to the large one (the goal: nothing that
// grows with the size). Exit status 1 when a measurement failed.
//   bench_encrypt --one plain|age SOURCE DESTINATION
// One measurement: prints "seconds=… cpu=… maxrss_kb=…".
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "archive/compressor.h"
#include "common/dbdata.h"
#include "crypto/age.h"

namespace {

constexpr int kLevel = 5;  // a run's level

int measureOne(const QString& kind, const QString& source, const QString& destination) {
    morvane::CompressOptions options;  // checked as written, background priority: as a run
    if (kind == QLatin1String("age")) {
        QString error;
        const auto pair = morvane::age::newKeyPair(&error);
        if (!pair) {
            std::fprintf(stderr, "key: %s\n", qPrintable(error));
            return 1;
        }
        morvane::age::Recipient r;
        r.x25519 = pair->publicKey;
        options.encryptTo = {r};
    }
    QElapsedTimer t;
    t.start();
    const morvane::CompressResult r =
        morvane::compressFile(source, destination, kLevel, {}, nullptr, options);
    const double secs = t.nsecsElapsed() / 1e9;
    if (!r.ok || !r.verified) {
        std::fprintf(stderr, "failed: %s %s\n", qPrintable(r.error), qPrintable(r.verifyError));
        return 1;
    }
    struct rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    const double cpu = u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
                       u.ru_stime.tv_usec / 1e6;
    std::printf("seconds=%.4f cpu=%.4f maxrss_kb=%ld out=%lld\n", secs, cpu, u.ru_maxrss,
                (long long)r.archiveSize);
    return 0;
}

struct Sample {
    double secs = 0;
    double cpu = 0;
    double rssKb = 0;
};

bool runOne(const QString& self, const QString& kind, const QString& source, const QString& dest,
            Sample* out) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(self, {QStringLiteral("--one"), kind, source, dest});
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    const QString line = QString::fromLatin1(p.readAllStandardOutput()).trimmed();
    for (const QString& field : line.split(QLatin1Char(' '))) {
        if (field.startsWith(QLatin1String("seconds="))) out->secs = field.mid(8).toDouble();
        if (field.startsWith(QLatin1String("cpu="))) out->cpu = field.mid(4).toDouble();
        if (field.startsWith(QLatin1String("maxrss_kb="))) out->rssKb = field.mid(10).toDouble();
    }
    QFile::remove(dest);
    return out->secs > 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() == 5 && a[1] == QLatin1String("--one")) return measureOne(a[2], a[3], a[4]);

    const qint64 smallMb = a.size() > 1 ? a[1].toLongLong() : 64;
    const qint64 largeMb = a.size() > 2 ? a[2].toLongLong() : 256;
    const int rounds = a.size() > 3 ? a[3].toInt() : 7;
    if (smallMb <= 0 || largeMb <= smallMb || rounds <= 0) {
        std::fprintf(stderr, "usage: %s [SMALL_MB [LARGE_MB [ROUNDS]]] (SMALL_MB < LARGE_MB)\n", argv[0]);
        return 2;
    }
    QTemporaryDir work;
    const QString self = QCoreApplication::applicationFilePath();
    double extraRss[2] = {};
    int at = 0;
    bool failed = false;
    for (const qint64 mb : {smallMb, largeMb}) {
        const QString source = work.filePath(QStringLiteral("data-%1.bin").arg(mb));
        QString error;
        if (!morvane::bench::writeDatabaseLikeData(source, mb * 1024 * 1024, &error)) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(source), qPrintable(error));
            return 1;
        }
        // One warm-up of each, so that the file is in the cache for both.
        Sample warm;
        for (const char* kind : {"plain", "age"})
            if (!runOne(self, QLatin1String(kind), source, work.filePath(QStringLiteral("warm")), &warm))
                failed = true;
        std::vector<double> secs[2], cpu[2], rss[2];  // 0 plain, 1 age
        for (int r = 0; r < rounds && !failed; ++r) {
            for (int k = 0; k < 2; ++k) {
                const int kind = (r + k) % 2;
                Sample s;
                if (!runOne(self, kind ? QStringLiteral("age") : QStringLiteral("plain"), source,
                            work.filePath(kind ? QStringLiteral("out.z.age") : QStringLiteral("out.z")),
                            &s)) {
                    failed = true;
                    break;
                }
                secs[kind].push_back(s.secs);
                cpu[kind].push_back(s.cpu);
                rss[kind].push_back(s.rssKb);
            }
        }
        QFile::remove(source);
        if (failed) break;
        const double plain = median(secs[0]), enc = median(secs[1]);
        const double plainCpu = median(cpu[0]), encCpu = median(cpu[1]);
        std::printf("%lld MiB, %d rounds: processor plain %.3f s, age %.3f s: encryption adds "
                    "%+.1f %% [goal <= 5 %%]; wall plain %.3f s (%.1f MB/s), age %.3f s (%.1f MB/s): "
                    "%+.1f %%; peak RSS plain %.1f MiB, age %.1f MiB\n",
                    (long long)mb, rounds, plainCpu, encCpu, (encCpu / plainCpu - 1) * 100, plain,
                    mb * 1.048576 / plain, enc, mb * 1.048576 / enc, (enc / plain - 1) * 100,
                    median(rss[0]) / 1024, median(rss[1]) / 1024);
        extraRss[at++] = median(rss[1]) - median(rss[0]);
    }
    if (failed) {
        std::fprintf(stderr, "a measurement failed\n");
        return 1;
    }
    std::printf("encryption's extra peak RSS: %.1f MiB at %lld MiB, %.1f MiB at %lld MiB "
                "(growth %+.1f MiB) [goal: no growth with the size]\n",
                extraRss[0] / 1024, (long long)smallMb, extraRss[1] / 1024, (long long)largeMb,
                (extraRss[1] - extraRss[0]) / 1024);
    return 0;
}
