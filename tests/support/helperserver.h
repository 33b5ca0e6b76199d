#pragma once
// Starts one of the small Python servers under tests/support (the SMTP
// server, the web hook) for one test, reads the loopback port it printed on
// its first line, and stops it again.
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
