#pragma once
// Starts one of the small Python servers under tests/support (the SMTP
// server, the web hook) for one test, reads the loopback port it printed on
// its first line, and stops it again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFileInfo>
#include <QProcess>
#include <QStringList>

namespace morvane::testing {

// Debian's interpreter: the test servers need its packages (aiosmtpd, the
// Prometheus client), which another python on the PATH may not have.
inline QString debianPython() {
    return QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable()
               ? QStringLiteral("/usr/bin/python3")
               : QStringLiteral("python3");
}

// A loopback port nothing listens on now: one the system handed out, let go
// again (a server told to use it, or a client that must find it closed).
inline int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

class HelperServer {
public:
    HelperServer() = default;
    HelperServer(const HelperServer&) = delete;
    HelperServer& operator=(const HelperServer&) = delete;
    ~HelperServer() { stop(); }

    // `script` is a file name under tests/support.
    bool start(const QString& script, const QStringList& args) {
        proc_.setProcessChannelMode(QProcess::SeparateChannels);
        proc_.start(
            debianPython(),
            QStringList{QStringLiteral(MORVANE_SOURCE_DIR "/tests/support/") + script} + args);
        if (!proc_.waitForStarted(10000)) return fail(QStringLiteral("python did not start"));
        while (!proc_.canReadLine()) {
            if (!proc_.waitForReadyRead(30000))
                return fail(QStringLiteral("no port: ") +
                            QString::fromUtf8(proc_.readAllStandardError()));
        }
        bool ok = false;
        port_ = proc_.readLine().trimmed().toInt(&ok);
        return ok ? true : fail(QStringLiteral("no port"));
    }
    void stop() {
        if (proc_.state() == QProcess::NotRunning) return;
        proc_.kill();
        proc_.waitForFinished(10000);
    }
    int port() const { return port_; }
    QString error() const { return error_; }

private:
    bool fail(const QString& why) {
        error_ = why + QStringLiteral(" ") + QString::fromUtf8(proc_.readAllStandardError());
        stop();
        return false;
    }
    QProcess proc_;
    int port_ = 0;
    QString error_;
};

}  // namespace morvane::testing
