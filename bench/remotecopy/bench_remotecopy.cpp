// The copy off the machine of one large archive, to the S3 stand-in (a
// multipart upload) and to a real sshd, each in a process of its own so that
// its peak resident memory (getrusage's ru_maxrss) is the copy's alone.
//   bench_remotecopy [MEBIBYTES]      (default 2048)
// Prints, for each store: bytes, seconds, MB/s, peak RSS in MiB; exit status
// 1 when a copy fails or its peak passes 64 MiB. The archive is a sparse
// file: the disk it is read from holds nothing, the bytes still go through
// every read, digest and send. The stores write what arrives to a temporary
// folder (the stand-in keeps the parts, then the whole object: twice the size).
#include <sys/resource.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "archive/manifest.h"
#include "remote/remotecopy.h"
#include "remote/s3client.h"
#include "remote/sftpstore.h"
#include "support/helperserver.h"
#include "support/sshserver.h"

using namespace morvane;
using namespace morvane::remote;

namespace {

constexpr qint64 kMiB = 1 << 20;
constexpr qint64 kLimitMiB = 64;
const QString kAccess = QStringLiteral("AKIAMORVANEBENCH");
const QString kSecret = QStringLiteral("bench-gizli");

long peakRssKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;  // KiB on Linux
}

// A dated folder holding one sparse archive of `bytes` and its manifest.
QString makeFolder(const QString& root, qint64 bytes) {
    const QString folder = QDir(root).filePath(QStringLiteral("20260301"));
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("Buyuk.z"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(bytes)) return {};
    f.close();
    QCryptographicHash sha(QCryptographicHash::Sha256);
    if (!f.open(QIODevice::ReadOnly) || !sha.addData(&f)) return {};
    ManifestEntry e;
    e.archive = QStringLiteral("Buyuk.z");
    e.kind = ManifestEntry::Kind::Database;
    e.source = QStringLiteral("Buyuk");
    e.size = bytes;
    e.sha256 = sha.result();
    e.verified = true;
    return updateManifest(folder, {e}) ? folder : QString();
}

// In the child: one copy, then its figures on one line.
int copyOnce(RemoteStore& store, const QString& folder, qint64 bytes) {
    QElapsedTimer t;
    t.start();
    const CopyOutcome out = RemoteCopy(store).copyFolder(folder);
    const double secs = t.nsecsElapsed() / 1e9;
    if (!out.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(failureReason(*out.failure)));
        return 1;
    }
    std::printf("bytes=%lld seconds=%.1f MBps=%.1f peak_rss_mib=%.1f\n", (long long)bytes, secs,
                bytes / 1e6 / secs, peakRssKiB() / 1024.0);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.value(1) == QLatin1String("--copy-s3") && a.size() == 5) {
        S3Config c;
        c.endpoint = QStringLiteral("http://127.0.0.1:%1").arg(a[2]);
        c.accessKey = kAccess;
        c.secretKey = kSecret;
        c.bucket = QStringLiteral("yedek");
        c.prefix = QStringLiteral("ofis");
        S3Store store(c, nullptr);
        return copyOnce(store, a[3], a[4].toLongLong());
    }
    if (a.value(1) == QLatin1String("--copy-sftp") && a.size() == 8) {
        SftpConfig c;
        c.host = QStringLiteral("127.0.0.1");
        c.port = a[2].toInt();
        c.user = QStringLiteral("root");
        c.keyFile = a[3];
        c.hostKey = a[4];
        c.path = a[5];
        SftpStore store(c, nullptr);
        return copyOnce(store, a[6], a[7].toLongLong());
    }

    const qint64 bytes = (a.size() > 1 ? a[1].toLongLong() : 2048) * kMiB;
    QTemporaryDir work;
    const QString folder = makeFolder(work.filePath(QStringLiteral("yerel")), bytes);
    if (folder.isEmpty()) {
        std::fprintf(stderr, "the archive could not be made in %s\n", qPrintable(work.path()));
        return 1;
    }
    auto child = [&](const char* name, const QStringList& args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QCoreApplication::applicationFilePath(), args);
        p.waitForFinished(-1);
        const QString line = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        std::printf("%-5s %s\n", name, qPrintable(line));
        std::fflush(stdout);
        const double peak = line.section(QStringLiteral("peak_rss_mib="), 1).toDouble();
        return p.exitCode() == 0 && peak > 0 && peak < kLimitMiB;
    };
    bool ok = true;
    {
        testing::HelperServer s3;
        const QString root = work.filePath(QStringLiteral("s3"));
        if (!s3.start(QStringLiteral("s3_server.py"),
                      {"--root", root, "--bucket", "yedek", "--access", kAccess, "--secret", kSecret})) {
            std::fprintf(stderr, "the S3 stand-in did not start: %s\n", qPrintable(s3.error()));
            return 1;
        }
        ok = child("s3", {"--copy-s3", QString::number(s3.port()), folder, QString::number(bytes)}) && ok;
        s3.stop();
        QDir(root).removeRecursively();
    }
    {
        testing::SshServer ssh;
        if (!ssh.start()) {
            std::fprintf(stderr, "sshd did not start\n");
            return 1;
        }
        const SftpConfig c = ssh.config(ssh.file(QStringLiteral("uzak")));
        ok = child("sftp", {"--copy-sftp", QString::number(ssh.port), c.keyFile, c.hostKey, c.path,
                            folder, QString::number(bytes)}) &&
             ok;
    }
    std::printf("limit: peak RSS under %lld MiB per copy: %s\n", (long long)kLimitMiB,
                ok ? "met" : "NOT MET");
    return ok ? 0 : 1;
}
