#pragma once
// A real OpenSSH server for the tests and the benchmarks: sshd on a free
// loopback port, with a host key and a user key made for it; root logs in
// with the key and gets the SFTP subsystem.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "remote/sftpstore.h"
#include "support/helperserver.h"

namespace morvane::testing {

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
        for (int i = 0; i < 200 && !accepts(port); ++i) QThread::msleep(50);
        return accepts(port);
    }
    remote::SftpConfig config(const QString& path) const {
        remote::SftpConfig c;
        c.host = "127.0.0.1";
        c.port = port;
        c.user = "root";
        c.path = path;
        c.keyFile = file("user");
        c.hostKey = fingerprint(file("host.pub"));
        c.retry = remote::RetryPolicy{2, 20, 2};
        return c;
    }
};

}  // namespace morvane::testing
