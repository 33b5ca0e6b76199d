#include "shell/singleinstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include "log/detaillog.h"

namespace morvane {

namespace {

// The request and its answer: one short line each.
constexpr char kShow[] = "goster\n";
constexpr char kShown[] = "tamam\n";

QString runtimeFolder() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(dir);
    return dir;
}

QString lockFilePath() {
    return QDir(runtimeFolder()).filePath(QStringLiteral("morvane-backup.lock"));
}

}  // namespace

QString SingleInstance::serverName() {
    const QString folder = runtimeFolder();
#if !defined(Q_OS_WIN)
    // A socket's path has a small length limit (108 bytes with its end).
    const QString path = QDir(folder).filePath(QStringLiteral("morvane-backup.socket"));
    if (QFile::encodeName(path).size() < 100) return path;
#endif
    // Pipes are one name space for the whole machine, and a long runtime
    // folder does not fit a socket's path: a name derived from the user's folder.
    const QByteArray key =
        QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return QStringLiteral("morvane-backup-") + QString::fromLatin1(key);
}

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent), path_(lockFilePath()), lock_(path_) {
    // Only a dead owner makes a lock stale, never its age: a copy may run for months.
    lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::tryLock() {
    if (!lock_.tryLock(0)) return false;
    server_ = new QLocalServer(this);
    // Only this user may ask.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = serverName();
    // Holding the lock, this copy is the only one: a socket left by a copy
    // that crashed is stale.
    QLocalServer::removeServer(name);
    if (!server_->listen(name)) {
        // The program runs all the same; a later copy then only shows its box.
        logDetail(QStringLiteral("Programın ikinci bir kopyasının çağrısı dinlenemiyor: %1 (%2)")
                      .arg(name, server_->errorString()));
        return true;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = server_->nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, s, [this, s] {
                if (!s->canReadLine()) {
                    // Nothing longer than the request is read.
                    if (s->bytesAvailable() > 64) s->disconnectFromServer();
                    return;
                }
                if (s->readLine(64) != kShow) {
                    s->disconnectFromServer();
                    return;
                }
                waiting_ << s;
                emit showRequested();
            });
        }
    });
    return true;
}

void SingleInstance::answerShown() {
    for (const QPointer<QLocalSocket>& s : std::exchange(waiting_, {})) {
        if (!s) continue;
        s->write(kShown);
        s->disconnectFromServer();  // after the answer has gone
    }
}

bool SingleInstance::askRunningCopyToShow(int timeoutMs) {
    QLocalSocket socket;
    QEventLoop loop;
    bool shown = false;
    connect(&socket, &QLocalSocket::connected, &loop, [&] { socket.write(kShow); });
    connect(&socket, &QLocalSocket::readyRead, &loop, [&] {
        if (!socket.canReadLine()) return;
        shown = socket.readLine(64) == kShown;
        loop.quit();
    });
    connect(&socket, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
    connect(&socket, &QLocalSocket::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    socket.connectToServer(serverName());
    // A refusal (nobody listens) can come at once, before the loop would run.
    if (socket.state() != QLocalSocket::UnconnectedState) loop.exec();
    if (!shown && socket.canReadLine()) shown = socket.readLine(64) == kShown;
    return shown;
}

}  // namespace morvane
