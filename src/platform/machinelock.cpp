#include "platform/machinelock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>

#include "platform/traits.h"

#ifdef Q_OS_WIN
#include <QLockFile>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace morvane::platform {

#ifdef Q_OS_WIN

struct MachineLock::Impl {
    std::unique_ptr<QLockFile> lock;
};

MachineLock::MachineLock() : d_(std::make_unique<Impl>()) {}
MachineLock::~MachineLock() { release(); }

bool MachineLock::tryLock(const QString& name, QString* holder) {
    const QString folder = machineLockFolder();
    QDir().mkpath(folder);
    d_->lock = std::make_unique<QLockFile>(folder + QLatin1Char('/') + name);
    d_->lock->setStaleLockTime(0);
    if (d_->lock->tryLock(0)) return true;
    qint64 pid = 0;
    QString host, app;
    d_->lock->getLockInfo(&pid, &host, &app);
    if (holder) *holder = QStringLiteral("işlem %1").arg(pid);
    d_->lock.reset();
    return false;
}

void MachineLock::release() { d_->lock.reset(); }

#else

// flock() on a file anyone may open: the kernel frees it with the process.
struct MachineLock::Impl {
    int fd = -1;
};

MachineLock::MachineLock() : d_(std::make_unique<Impl>()) {}
MachineLock::~MachineLock() { release(); }

bool MachineLock::tryLock(const QString& name, QString* holder) {
    release();
    const QByteArray path = QFile::encodeName(machineLockFolder() + QLatin1Char('/') + name);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (holder) *holder = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    // Whoever made the file, every user must be able to open it next time.
    ::fchmod(fd, 0666);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (holder) {
            char buf[64] = {};
            const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
            *holder = QStringLiteral("işlem %1").arg(
                QString::fromLatin1(buf, n > 0 ? int(n) : 0).trimmed());
        }
        ::close(fd);
        return false;
    }
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid()) + '\n';
    // Only a hint for the message another process shows.
    const bool noted =
        ::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) > 0;
    Q_UNUSED(noted);
    d_->fd = fd;
    return true;
}

void MachineLock::release() {
    if (d_->fd >= 0) ::close(d_->fd);  // closing frees the lock
    d_->fd = -1;
}

#endif

}  // namespace morvane::platform
