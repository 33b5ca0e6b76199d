// One run of several databases through the engine (BackupRun, no window)
// against the TDS stand-in server: what each item takes, what the run takes
// beyond them, and the process's peak memory. See run.sh for the figures
// it is run for.
//
//   bench_databases COUNT KIB ROOT
//       One "every user database" run of a stand-in holding COUNT databases
//       whose backup sets are KIB KiB each, into ROOT. Prints one line:
//       items= total= items_sum= outside= (seconds: the run, the sum of its
//       items' times, the rest: folders, the server's list, the steps after)
//       item_median= item_max= maxrss_first_kib= (getrusage's peak after the
//       first item) maxrss_end_kib= (at the end).
//
// The peak is a high-water mark, so it is compared between runs: the same
// sets in 20 and in 200 databases must end with about the same peak, and
// three large ones with about one's.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "run/backuprun.h"
#include "support/standin.h"

using namespace morvane;

namespace {

long maxRssKib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;  // KiB on Linux
}

int run(int count, qint64 kib, const QString& root) {
    QStringList args{QStringLiteral("--step-delay"), QStringLiteral("0"), QStringLiteral("--backup-bytes"),
                     QString::number(kib * 1024)};
    for (int i = 0; i < count; ++i)
        args << QStringLiteral("--database")
             << QStringLiteral("Veri%1=%2").arg(i, 4, 10, QLatin1Char('0')).arg(std::max<qint64>(kib, 64));
    StandIn server;
    if (!server.start(args)) {
        std::fprintf(stderr, "stand-in: %s\n", qPrintable(server.error()));
        return 1;
    }
    RunRequest req;
    req.databaseOn = true;
    req.allDatabases = true;
    req.connection = server.params();
    req.backupRoot = root + QLatin1Char('/');
    req.date = QDate(2005, 3, 30);
    BackupRun run(req);

    QElapsedTimer clock;
    std::vector<qint64> starts;  // when each item began, ns
    qint64 end = -1;
    long firstPeak = -1;
    bool ok = false;
    QString reason;
    QObject::connect(&run, &BackupRun::itemChanged, [&](const QString&, int number, int) {
        if (number != int(starts.size()) + 1) return;  // the same item's next stage
        if (number == 2) firstPeak = maxRssKib();
        starts.push_back(clock.nsecsElapsed());
    });
    QObject::connect(&run, &BackupRun::finished, [&](bool success, const QString& why) {
        end = clock.nsecsElapsed();
        ok = success;
        reason = why;
        QCoreApplication::quit();
    });
    clock.start();
    QTimer::singleShot(0, &run, &BackupRun::start);
    QCoreApplication::exec();
    if (!ok || starts.empty()) {
        std::fprintf(stderr, "run failed: %s\n", qPrintable(reason));
        return 1;
    }
    // An item lasts until the next begins; the last one until the steps
    // after the items, which the end bounds from above.
    std::vector<double> items;
    for (size_t i = 0; i + 1 < starts.size(); ++i) items.push_back(double(starts[i + 1] - starts[i]) / 1e9);
    items.push_back(double(end - starts.back()) / 1e9);
    double sum = 0;
    for (double d : items) sum += d;
    std::vector<double> sorted = items;
    std::sort(sorted.begin(), sorted.end());
    const double total = double(end) / 1e9;
    std::printf("items=%zu total=%.3f items_sum=%.3f outside=%.3f item_median=%.3f item_max=%.3f "
                "maxrss_first_kib=%ld maxrss_end_kib=%ld\n",
                items.size(), total, sum, total - sum, sorted[sorted.size() / 2], sorted.back(),
                firstPeak < 0 ? maxRssKib() : firstPeak, maxRssKib());
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() == 4 && a[1].toInt() > 0 && a[2].toLongLong() > 0)
        return run(a[1].toInt(), a[2].toLongLong(), a[3]);
    std::fprintf(stderr, "usage: %s COUNT KIB ROOT\n", argv[0]);
    return 2;
}
