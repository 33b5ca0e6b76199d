// One backup through the engine (BackupRun, no window) against the TDS
// stand-in server, with the time of each stage; and the pieces run.sh needs
// around it. See run.sh for how the figures are taken.
//
//   bench_backuprun run DATA ROOT BODY [LEVEL]
//       One run of database "Muhasebe" into ROOT at "Sikistirma Duzeyi"
//       LEVEL (dengeli by default). Prints one line:
//       server= compress= cleanup= after_server= from_backup= total= released= (seconds)
//       raw_bytes= archive_bytes= peak_kib=. The raw file is compressed while the
//       server writes it: "compress" is what is left after the server's last
//       message (the tail, the proof against the final file, the server's
//       check); "from_backup" runs from the start of BACKUP to the end;
//       "released" is how long after the end the raw file's blocks were back;
//       peak_kib is the process's peak resident memory.
//   (a run of many databases, and its memory: bench_databases COUNT KIB ROOT)
//   bench_backuprun raw DATA OUT BODY
//       Only the server's backup, into OUT: the same raw file a run compresses.
//       Prints seconds= (the BACKUP statement alone, as a run's "server").
//   bench_backuprun spin SECONDS
//       A CPU-bound neighbour on one core: prints ops_per_s= for that time.
//   bench_backuprun make-data PATH MEGABYTES
//       Writes the database-like data (bench/common/dbdata.h).
//   bench_backuprun body-modes
//       Prints the BODY modes this stand-in offers, best first.
//
// BODY says what the backup set holds:
//   set-file      DATA's bytes (the stand-in's --set-file), the real thing;
//   backup-bytes  the stand-in's own filler, as many bytes as DATA has
//                 (--backup-bytes): the real size, but a filler that
//                 compresses far better and faster than a database does.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <cstdio>

#include <sched.h>
#include <sys/resource.h>

#include "archive/datedfolder.h"
#include "common/background.h"
#include "common/dbdata.h"
#include "database/dbclient.h"
#include "run/backuprun.h"
#include "support/standin.h"

using namespace morvane;

namespace {

const QString kDatabase = QStringLiteral("Muhasebe");
const QDate kDate(2005, 3, 30);

qint64 memoryKib(const char* field);

bool standInHasSetFile() {
    QProcess p;
    p.start(QStringLiteral("python3"), {StandIn::scriptPath(), QStringLiteral("--help")});
    return p.waitForFinished(20000) && p.readAllStandardOutput().contains("--set-file");
}

// Starts the stand-in for BODY.
bool prepare(StandIn& server, const QString& data, const QString& body) {
    QStringList args{QStringLiteral("--step-delay"), QStringLiteral("0")};
    if (body == QLatin1String("set-file")) {
        args << QStringLiteral("--set-file") << data;
    } else if (body == QLatin1String("backup-bytes")) {
        args << QStringLiteral("--backup-bytes") << QString::number(QFileInfo(data).size());
    } else {
        std::fprintf(stderr, "unknown body mode %s\n", qPrintable(body));
        return false;
    }
    if (!server.start(args)) {
        std::fprintf(stderr, "stand-in: %s\n", qPrintable(server.error()));
        return false;
    }
    // SERVER_IDLE=1: the stand-in yields to everything, so that a neighbour
    // measures what the run itself costs it, not the server it plays.
    if (qEnvironmentVariableIntValue("SERVER_IDLE") == 1) {
        const pid_t pid = pid_t(server.processId());
        ::setpriority(PRIO_PROCESS, id_t(pid), 19);
        sched_param param{};
        ::sched_setscheduler(pid, SCHED_IDLE, &param);
    }
    return true;
}

int runOnce(const QString& data, const QString& root, const QString& body, const QString& levelWord) {
    const auto level = parseCompressionLevel(levelWord);
    if (!level) {
        std::fprintf(stderr, "unknown level %s\n", qPrintable(levelWord));
        return 2;
    }
    const QString folder = datedFolder(root + QLatin1Char('/'), kDate);
    QDir().mkpath(folder);
    StandIn server;
    if (!prepare(server, data, body)) return 1;

    RunRequest req;
    req.databaseOn = true;
    req.connection = server.params();
    req.databases = {kDatabase};
    req.backupRoot = root + QLatin1Char('/');
    req.date = kDate;
    req.compression = *level;
    BackupRun run(req);

    QElapsedTimer clock;
    qint64 database = -1, compress = -1, cleanup = -1, end = -1, rawBytes = 0;
    bool ok = false;
    QString reason;
    QObject::connect(&run, &BackupRun::stageChanged, [&](const QString& stage) {
        const qint64 now = clock.nsecsElapsed();
        if (stage == BackupRun::textDatabase()) database = now;
        if (stage == BackupRun::textCompress()) {
            // The server's last message has just arrived.
            compress = now;
            rawBytes = QFileInfo(folder + kDatabase + QStringLiteral(".bak")).size();
        }
        if (stage == BackupRun::textCleanup()) cleanup = now;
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
    // The run ends once the raw file's name is gone; the file system takes
    // its blocks back on a thread of its own after that.
    BackgroundTask::waitForThreads(60000);
    const qint64 released = clock.nsecsElapsed();
    if (!ok || database < 0 || compress < 0 || cleanup < 0) {
        std::fprintf(stderr, "run failed: %s\n", qPrintable(reason));
        return 1;
    }
    auto s = [](qint64 ns) { return double(ns) / 1e9; };
    std::printf(
        "server=%.3f compress=%.3f cleanup=%.3f after_server=%.3f from_backup=%.3f total=%.3f "
        "released=%.3f raw_bytes=%lld archive_bytes=%lld peak_kib=%lld\n",
        s(compress - database), s(cleanup - compress), s(end - cleanup), s(end - compress),
        s(end - database), s(end), s(released - end), (long long)rawBytes,
        (long long)QFileInfo(folder + kDatabase + QStringLiteral(".z")).size(),
        (long long)memoryKib("VmHWM:"));
    return 0;
}

// This process's resident memory now, or its peak, in KiB (Linux).
qint64 memoryKib(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

int rawOnly(const QString& data, const QString& out, const QString& body) {
    StandIn server;
    if (!prepare(server, data, body)) return 1;
    QElapsedTimer clock;
    clock.start();
    const DbResult r = backupDatabase(server.params(), kDatabase, out, {});
    if (!r.ok) {
        std::fprintf(stderr, "backup failed: %s\n", qPrintable(r.errorText()));
        return 1;
    }
    std::printf("seconds=%.3f\n", double(clock.nsecsElapsed()) / 1e9);
    return 0;
}

// Integer work that stays in one core's caches: its rate is the share of a
// core it gets.
int spin(double seconds) {
    QElapsedTimer t;
    t.start();
    quint64 x = 88172645463325252ull, ops = 0;
    const qint64 limit = qint64(seconds * 1e9);
    while (t.nsecsElapsed() < limit) {
        for (int i = 0; i < 100000; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
        }
        ops += 100000;
    }
    std::printf("ops_per_s=%.0f check=%llu\n", double(ops) / (double(t.nsecsElapsed()) / 1e9),
                (unsigned long long)(x & 1));
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    const QString mode = a.value(1);
    if (mode == QLatin1String("run") && (a.size() == 5 || a.size() == 6))
        return runOnce(a[2], a[3], a[4], a.value(5, QStringLiteral("dengeli")));
    if (mode == QLatin1String("raw") && a.size() == 5) return rawOnly(a[2], a[3], a[4]);
    if (mode == QLatin1String("spin") && a.size() == 3) return spin(a[2].toDouble());
    if (mode == QLatin1String("make-data") && a.size() == 4) {
        QString error;
        if (bench::writeDatabaseLikeData(a[2], a[3].toLongLong() * 1024 * 1024, &error)) return 0;
        std::fprintf(stderr, "%s: %s\n", qPrintable(a[2]), qPrintable(error));
        return 1;
    }
    if (mode == QLatin1String("body-modes") && a.size() == 2) {
        std::printf("%s\n", standInHasSetFile() ? "set-file backup-bytes" : "backup-bytes");
        return 0;
    }
    std::fprintf(stderr,
                 "usage: %s run DATA ROOT BODY [LEVEL] | raw DATA OUT BODY | spin SECONDS |\n"
                 "       make-data PATH MEGABYTES | body-modes\n",
                 argv[0]);
    return 2;
}
