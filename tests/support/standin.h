#pragma once
// Starts the TDS stand-in server (tests/support/tds_server.py) on a free port
// for one test, and stops it again:
//
//     StandIn db;
//     QVERIFY2(db.start(), qPrintable(db.error()));
//     ConnectionParams p = db.params();   // server 127.0.0.1,<port>, login sa
//
// Extra server options go to start(), e.g. {"--fail-after-percent", "40"}.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include "backup/dbclient.h"

namespace morvane {

class StandIn {
public:
    static constexpr const char* kLogin = "sa";
    // Turkish letters and a ';' make sure the password survives the connection string.
    static QString defaultPassword() { return QStringLiteral("Gizli;Şifre{1}"); }
    static constexpr qint64 kBackupBytes = 256 * 1024;  // the server's default body size

    StandIn() = default;
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
    ~StandIn() { stop(); }

    static QString scriptPath() {
        return QStringLiteral(MORVANE_SOURCE_DIR "/tests/support/tds_server.py");
    }

    // Starts the server and waits until it listens. False (see error()) when it did not start.
    bool start(const QStringList& extra = {}, const QString& password = defaultPassword()) {
        stop();
        if (!dir_.isValid()) return fail(QStringLiteral("no temporary folder"));
        password_ = password;
        const QString portFile = dir_.filePath(QStringLiteral("port"));
        QFile::remove(portFile);
        QStringList args{scriptPath(), "--port",     "0",      "--port-file", portFile, "--login",
                         kLogin,       "--password", password, "--log",       logPath()};
        args += extra;
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc_.start(QStringLiteral("python3"), args);
        if (!proc_.waitForStarted(10000)) return fail(QStringLiteral("python3 did not start"));
        const QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            QFile f(portFile);
            if (f.open(QIODevice::ReadOnly)) {
                port_ = QString::fromLatin1(f.readAll()).trimmed().toInt();
                if (port_ > 0) return true;
            }
            if (proc_.state() != QProcess::Running)
                return fail(QStringLiteral("the stand-in server exited"));
            QThread::msleep(20);
        }
        return fail(QStringLiteral("the stand-in server did not report its port"));
    }

    void stop() {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.kill();
            proc_.waitForFinished(5000);
        }
        port_ = 0;
    }

    int port() const { return port_; }
    QString error() const { return error_; }
    // Every login, batch and backup outcome the server saw, one per line.
    QString logPath() const { return dir_.filePath(QStringLiteral("server.log")); }
    QString log() const {
        QFile f(logPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // The server as a user would type it: host,port.
    QString server() const { return QStringLiteral("127.0.0.1,%1").arg(port_); }
    ConnectionParams params() const {
        ConnectionParams p;
        p.server = server();
        p.user = QString::fromLatin1(kLogin);
        p.password = password_;
        return p;
    }

    // Complete backup sets in a file the server wrote, or -1 when the file is
    // missing or ends in a truncated set.
    static int completeBackupSets(const QString& path, qint64 bodyBytes = kBackupBytes) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return -1;
        const QByteArray data = f.readAll();
        const QByteArray head("STANDIN BACKUP SET\n"), end("STANDIN BACKUP END\n");
        int sets = 0;
        qsizetype at = 0;
        while (at < data.size()) {
            if (!data.mid(at).startsWith(head)) return -1;
            const qsizetype nl = data.indexOf('\n', at + head.size());
            if (nl < 0) return -1;
            at = nl + 1 + bodyBytes;
            if (data.mid(at, end.size()) != end) return -1;
            at += end.size();
            ++sets;
        }
        return sets;
    }

private:
    bool fail(const QString& why) {
        error_ = why;
        stop();
        return false;
    }

    QTemporaryDir dir_;
    QProcess proc_;
    QString password_;
    QString error_;
    int port_ = 0;
};

}  // namespace morvane
