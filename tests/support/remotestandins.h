#pragma once
// The remote stores a copy off the machine goes to, for the tests: the strict
// S3 stand-in (tests/support/s3_server.py) on its own folder of buckets, and
// a real OpenSSH server on a free loopback port with keys made for the test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include "remote/s3client.h"
#include "remote/sftpstore.h"
#include "support/helperserver.h"

namespace morvane::testing {

using remote::PendingUpload;
using remote::RetryPolicy;
using remote::S3Config;
using remote::S3Store;
using remote::SftpConfig;

inline const QString kAccess = QStringLiteral("AKIAMORVANETEST");
inline const QString kSecret = QStringLiteral("gizli/Anahtar+1");
inline const QString kBucket = QStringLiteral("yedek");
inline constexpr qint64 kMiB = 1 << 20;

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline QByteArray noise(qint64 size, quint32 seed) {
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator g(seed);
    for (qint64 i = 0; i + 4 <= size; i += 4) {
        const quint32 v = g.generate();
        memcpy(data.data() + i, &v, 4);
    }
    return data;
}

// The stand-in, on its own folder of buckets.
struct Store {
    QTemporaryDir dir;
    HelperServer server;
    QString root() const { return dir.filePath("root"); }
    QString log() const { return dir.filePath("requests.log"); }
    bool start(const QStringList& extra = {}) {
        server.stop();
        return server.start(QStringLiteral("s3_server.py"),
                            QStringList{"--root", root(), "--bucket", kBucket, "--access", kAccess,
                                        "--secret", kSecret, "--log", log()} +
                                extra);
    }
    S3Config config(const QString& prefix) const {
        S3Config c;
        c.endpoint = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
        c.accessKey = kAccess;
        c.secretKey = kSecret;
        c.bucket = kBucket;
        c.prefix = prefix;
        c.retry = RetryPolicy{3, 20, 2};
        c.stallSecs = 1;
        return c;
    }
    QString object(const QString& key) const { return root() + "/" + kBucket + "/" + key; }
    // The requests the store saw: "METHOD query status" each.
    QStringList requests() const {
        QStringList out;
        for (const QByteArray& line : readAll(log()).split('\n')) {
            if (line.trimmed().isEmpty()) continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            out << QStringLiteral("%1 %2 %3").arg(o["method"].toString(), o["query"].toString(),
                                                  o["status"].toVariant().toString());
        }
        return out;
    }
    QList<PendingUpload> pending(const QString& prefix) {
        S3Store s(config(prefix), nullptr);
        QList<PendingUpload> out;
        if (s.pendingUploads(QString(), &out)) out << PendingUpload{"<listing failed>", {}};
        return out;
    }
};

inline QString commandOutput(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput()) : QString();
}


inline bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(quint16(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A real OpenSSH server on a free loopback port, with a host key and a user
// key made here; root logs in with the key and gets the SFTP subsystem.
struct SshServer {
    QTemporaryDir dir;
    QProcess sshd;
    int port = 0;
    ~SshServer() {
        sshd.kill();
        sshd.waitForFinished(10000);
    }
    QString file(const QString& name) const { return dir.filePath(name); }
    static bool makeKey(const QString& path) {
        return QProcess::execute("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", path}) == 0;
    }
    static QString fingerprint(const QString& publicKey) {
        return commandOutput("ssh-keygen", {"-l", "-E", "sha256", "-f", publicKey}).section(' ', 1, 1);
    }
    bool start() {
        if (!makeKey(file("host")) || !makeKey(file("user"))) return false;
        QFile::copy(file("user.pub"), file("authorized_keys"));
        QDir().mkpath("/run/sshd");
        port = freeLoopbackPort();
        QFile cfg(file("sshd_config"));
        if (!cfg.open(QIODevice::WriteOnly)) return false;
        cfg.write(QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2\nPidFile %3\n"
                                 "AuthorizedKeysFile %4\nStrictModes no\nUsePAM no\n"
                                 "PermitRootLogin prohibit-password\nPasswordAuthentication no\n"
                                 "Subsystem sftp internal-sftp\nLogLevel ERROR\n")
                      .arg(port)
                      .arg(file("host"), file("sshd.pid"), file("authorized_keys"))
                      .toUtf8());
        cfg.close();
        sshd.start("/usr/sbin/sshd", {"-D", "-e", "-f", file("sshd_config")});
        if (!sshd.waitForStarted(10000)) return false;
        for (int i = 0; i < 200 && !accepts(port); ++i) QTest::qWait(50);
        return accepts(port);
    }
    SftpConfig config(const QString& path) const {
        SftpConfig c;
        c.host = "127.0.0.1";
        c.port = port;
        c.user = "root";
        c.path = path;
        c.keyFile = file("user");
        c.hostKey = fingerprint(file("host.pub"));
        c.retry = RetryPolicy{2, 20, 2};
        return c;
    }
};

}  // namespace morvane::testing
