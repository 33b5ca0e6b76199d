#pragma once
// Starts the TDS stand-in server (tests/support/tds_server.py) on a free port
// for one test, and stops it again:
//
//     StandIn db;
//     QVERIFY2(db.start(), qPrintable(db.error()));
//     ConnectionParams p = db.params();   // server 127.0.0.1,<port>, login sa
//
// Extra server options go to start(), e.g. {"--fail-after-percent", "40"}.
//
// Like a default installation of the real server, it encrypts at least the
// login, with a self-signed certificate made once per test process;
// setEncryption() gives a server without a certificate or one that forces
// encryption. setAccount() runs it as another user with its own umask, the
// way the real server writes backup files as its own account.
//
// Backup sets the server wrote are checked with completeBackupSets() (sets
// that are whole and verify) and setsVerify() (each set's checksum).
#include <grp.h>
#include <pwd.h>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <optional>

#include "database/dbclient.h"

namespace morvane {

class StandIn {
public:
    static constexpr const char* kLogin = "sa";
    // Turkish letters and a ';' make sure the password survives the connection string.
    static QString defaultPassword() { return QStringLiteral("Gizli;Şifre{1}"); }
    static constexpr qint64 kBackupBytes = 256 * 1024;  // the server's default body size

    enum class Encryption {
        None,       // no certificate: encryption not supported
        Available,  // a default installation: the login always, the session on request
        Forced,     // the whole session, and a client that cannot is refused
    };

    StandIn() = default;
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
    ~StandIn() {
        stop();
        releasePort();
    }

    static QString scriptPath() {
        return QStringLiteral(MORVANE_SOURCE_DIR "/tests/support/tds_server.py");
    }

    // The setters take effect at the next start().
    void setEncryption(Encryption e) { encryption_ = e; }
    // The server shows this certificate instead of the self-signed one.
    void setCertificate(const QString& cert, const QString& key) { ownCert_ = {cert, key, {}}; }
    // Listens on this port from the next start (0: a free one), so that a
    // server can come back where a client expects it.
    void setPort(int port) { wantedPort_ = port; }

    // Runs the server as `user` (a system account, made when missing) with
    // `umask`. Needs root; false with the reason in error() otherwise.
    bool setAccount(const QString& user, mode_t umask) {
        if (::geteuid() != 0)
            return fail(QStringLiteral("running the server as '%1' needs root").arg(user));
        const QByteArray name = user.toLocal8Bit();
        if (!::getpwnam(name.constData())) {
            QProcess add;
            add.setProcessChannelMode(QProcess::MergedChannels);
            add.start(QStringLiteral("useradd"),
                      {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", user});
            add.waitForFinished(30000);
            if (!::getpwnam(name.constData()))
                return fail(QStringLiteral("cannot create the system user '%1': %2")
                                .arg(user, QString::fromLocal8Bit(add.readAll()).trimmed()));
        }
        const struct passwd* pw = ::getpwnam(name.constData());
        account_ = Account{user, pw->pw_uid, pw->pw_gid, umask};
        return true;
    }
    std::optional<uint> accountUid() const {
        return account_ ? std::optional<uint>(account_->uid) : std::nullopt;
    }

    // Starts the server and waits until it listens. False (see error()) when it did not start.
    // The server's process, while it runs (benchmarks lower its priority).
    qint64 processId() const { return proc_.processId(); }

    bool start(const QStringList& extra = {}, const QString& password = defaultPassword()) {
        stop();
        releasePort();
        if (!dir_.isValid()) return fail(QStringLiteral("no temporary folder"));
        password_ = password;
        const QString portFile = dir_.filePath(QStringLiteral("port"));
        QFile::remove(portFile);
        QString script = scriptPath();
        QString python = QStringLiteral("python3");
        if (account_) {
            // The account may not reach the source tree, nor a python of root's own.
            script = dir_.filePath(QStringLiteral("tds_server.py"));
            QFile::remove(script);
            if (!QFile::copy(scriptPath(), script))
                return fail(QStringLiteral("cannot copy the server script"));
            QFile::setPermissions(
                script, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
            if (::chown(QFile::encodeName(dir_.path()).constData(), account_->uid, account_->gid) !=
                0)
                return fail(QStringLiteral("cannot hand the server's folder to its account"));
            if (QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable())
                python = QStringLiteral("/usr/bin/python3");
        }
        // As strict as a real server: no backup appended to a set cut short.
        QStringList args{script,   "--port", QString::number(wantedPort_), "--port-file", portFile,
                         "--login", kLogin,  "--password", password,    "--log",
                         logPath(), "--strict-append"};
        if (encryption_ != Encryption::None) {
            const Certificate& c = ownCert_ ? *ownCert_ : certificate();
            if (!c.error.isEmpty()) return fail(c.error);
            args << "--cert" << c.cert << "--key" << c.key;
            if (encryption_ == Encryption::Forced) args << "--force-encryption";
        }
        args += extra;
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (account_) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("HOME"), dir_.path());
            proc_.setProcessEnvironment(env);
            proc_.setWorkingDirectory(dir_.path());
            // Switched in the child itself rather than through runuser, which
            // would stay in between: stop()'s kill must reach the server.
            const Account a = *account_;
            proc_.setChildProcessModifier([a] {
                // Between fork and exec: only plain system calls.
                if (::setgroups(0, nullptr) != 0 || ::setgid(a.gid) != 0 || ::setuid(a.uid) != 0) {
                    static const char msg[] = "standin: cannot switch to the server's account\n";
                    (void)!::write(2, msg, sizeof msg - 1);
                    ::_exit(127);
                }
                ::umask(a.umask);
            });
        }
        proc_.start(python, args);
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

    // Stops the server, and keeps its port from every other process until
    // the next start(): a client that tries it meanwhile is refused, as by a
    // server that is down, and never reaches another test's server that
    // happened to be given the freed port. The port, or 0 (see error()).
    int stopHoldingPort() {
        const int port = port_;
        stop();
        releasePort();
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(quint16(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Bound but not listening: a connection is refused, and a port handed
        // out for "any free port" is never one with a socket on it. The old
        // server's closed connections may linger on the port (TIME_WAIT).
        const int on = 1;
        if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            const QString why = qt_error_string(errno);
            if (fd >= 0) ::close(fd);
            fail(QStringLiteral("cannot hold port %1: %2").arg(port).arg(why));
            return 0;
        }
        heldPort_ = fd;
        wantedPort_ = port;
        return port;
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

    // The throwaway certificate every encrypting server of this process uses:
    // self-signed, named as a real server's fallback certificate is.
    struct Certificate {
        QString cert, key, error;
    };
    static const Certificate& certificate() {
        static QTemporaryDir dir;
        static const Certificate c = [] {
            Certificate out;
            // Readable by a server that runs as another account.
            QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ExeOwner | QFile::ReadGroup |
                                                  QFile::ExeGroup | QFile::ReadOther |
                                                  QFile::ExeOther);
            out.error = makeCertificate(dir.path(), QStringLiteral("SSL_Self_Signed_Fallback"),
                                        &out.cert, &out.key);
            return out;
        }();
        return c;
    }

    // A certificate authority of the test's own, as an administrator with a
    // private one has (clients are pointed at `ca` through SSL_CERT_FILE), and
    // a server certificate it signed for 127.0.0.1 and localhost. Made once
    // per test process.
    struct SignedCertificate : Certificate {
        QString ca;
    };
    static const SignedCertificate& signedCertificate() {
        static QTemporaryDir dir;
        static const SignedCertificate c = [] {
            SignedCertificate out;
            QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ExeOwner | QFile::ReadGroup |
                                                  QFile::ExeGroup | QFile::ReadOther |
                                                  QFile::ExeOther);
            const QString d = dir.path() + QLatin1Char('/');
            out.ca = d + QStringLiteral("ca.pem");
            out.cert = d + QStringLiteral("cert.pem");
            out.key = d + QStringLiteral("key.pem");
            const QString extensions = d + QStringLiteral("server.ext");
            QFile ext(extensions);
            if (!ext.open(QIODevice::WriteOnly) ||
                ext.write("basicConstraints = CA:FALSE\n"
                          "extendedKeyUsage = serverAuth\n"
                          "subjectAltName = DNS:localhost, IP:127.0.0.1\n") < 0)
                out.error = QStringLiteral("cannot write ") + extensions;
            ext.close();
            const QList<QStringList> steps = {
                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj",
                 "/CN=Morvane Test CA", "-keyout", d + "ca.key", "-out", out.ca},
                {"req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                 "-keyout", out.key, "-out", d + "server.csr"},
                {"x509", "-req", "-in", d + "server.csr", "-CA", out.ca, "-CAkey", d + "ca.key",
                 "-CAcreateserial", "-days", "30", "-extfile", extensions, "-out", out.cert},
            };
            for (const QStringList& step : steps) {
                if (!out.error.isEmpty()) break;
                out.error = openssl(step);
            }
            // Readable by a server that runs as another account.
            QFile::setPermissions(out.key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                               QFile::ReadOther);
            return out;
        }();
        return c;
    }

    // Runs openssl; the error, or an empty string.
    static QString openssl(const QStringList& args) {
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            return QStringLiteral("openssl is not installed (tools/deps.sh installs it)");
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("openssl"), args);
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            return QStringLiteral("openssl %1 failed: %2")
                .arg(args.value(0), QString::fromLocal8Bit(p.readAll()));
        return {};
    }

    // Makes a self-signed certificate and its key in `folder`; the error, or
    // an empty string.
    static QString makeCertificate(const QString& folder, const QString& commonName, QString* cert,
                                   QString* key) {
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            return QStringLiteral("openssl is not installed (tools/deps.sh installs it)");
        *cert = folder + QStringLiteral("/cert.pem");
        *key = folder + QStringLiteral("/key.pem");
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("openssl"),
                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj",
                 QStringLiteral("/CN=") + commonName, "-keyout", *key, "-out", *cert});
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            return QStringLiteral("openssl could not make a certificate: ") +
                   QString::fromLocal8Bit(p.readAll());
        QFile::setPermissions(
            *key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        return {};
    }

    // One backup set of a file the server wrote (see tds_server.py for the layout).
    struct BackupSet {
        QString database;
        QJsonObject meta;       // the header: bytes, guid, files, options, ...
        bool complete = false;  // its end marker is there
        bool intact = false;    // and its checksum matches what is before it
    };
    // The sets of a backup file in order; a cut-off last set is there with
    // complete false. `wellFormed` tells whether the file is sets and nothing
    // else (false also when the file cannot be read).
    static QList<BackupSet> backupSets(const QString& path, bool* wellFormed = nullptr) {
        QList<BackupSet> sets;
        bool ok = false;
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray data = f.readAll();
            const QByteArray head("STANDIN BACKUP SET\n"), end("STANDIN BACKUP END ");
            qsizetype at = 0;
            ok = true;
            while (ok && at < data.size()) {
                ok = false;
                if (!data.mid(at, head.size()).startsWith(head)) break;
                const qsizetype nameEnd = data.indexOf('\n', at + head.size());
                const qsizetype metaEnd = nameEnd < 0 ? -1 : data.indexOf('\n', nameEnd + 1);
                if (metaEnd < 0) break;
                BackupSet set;
                set.database =
                    QString::fromUtf8(data.mid(at + head.size(), nameEnd - at - head.size()));
                set.meta =
                    QJsonDocument::fromJson(data.mid(nameEnd + 1, metaEnd - nameEnd - 1)).object();
                const qint64 bytes = set.meta.value("bytes").toInteger(-1);
                if (bytes < 0) break;
                const qsizetype bodyEnd = metaEnd + 1 + bytes;
                const QByteArray marker = data.mid(bodyEnd, end.size() + 65);
                set.complete = bodyEnd <= data.size() && marker.size() == end.size() + 65 &&
                               marker.startsWith(end) && marker.endsWith('\n');
                if (set.complete)
                    set.intact = marker.mid(end.size(), 64) ==
                                 QCryptographicHash::hash(data.mid(at, bodyEnd - at),
                                                          QCryptographicHash::Sha256)
                                     .toHex();
                sets << set;
                if (!set.complete) break;
                at = bodyEnd + marker.size();
                ok = true;
            }
        }
        if (wellFormed) *wellFormed = ok;
        return sets;
    }

    // How many backup sets a file the server wrote holds, or -1 when it is
    // missing, ends in a cut-off set, or has a set that fails its checksum or
    // whose body is not `bodyBytes` long (any length when negative).
    static int completeBackupSets(const QString& path, qint64 bodyBytes = kBackupBytes) {
        bool wellFormed = false;
        const QList<BackupSet> sets = backupSets(path, &wellFormed);
        if (!wellFormed) return -1;
        for (const BackupSet& s : sets)
            if (!s.intact || (bodyBytes >= 0 && s.meta.value("bytes").toInteger() != bodyBytes))
                return -1;
        return int(sets.size());
    }

    // Whether each set of a backup file verifies, in order.
    static QList<bool> setsVerify(const QString& path) {
        QList<bool> out;
        for (const BackupSet& s : backupSets(path)) out << s.intact;
        return out;
    }

private:
    struct Account {
        QString user;
        uid_t uid;
        gid_t gid;
        mode_t umask;
    };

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
    Encryption encryption_ = Encryption::Available;
    std::optional<Certificate> ownCert_;
    int wantedPort_ = 0;
    int heldPort_ = -1;  // the socket that holds a stopped server's port

    void releasePort() {
        if (heldPort_ >= 0) ::close(heldPort_);
        heldPort_ = -1;
    }
    std::optional<Account> account_;
};

}  // namespace morvane
