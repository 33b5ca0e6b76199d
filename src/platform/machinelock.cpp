#include "platform/machinelock.h"
#include "platform/untrustedfile.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include <QLockFile>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>
#include <vector>
#endif

namespace morvane::platform {

#ifdef Q_OS_WIN

struct MachineLock::Impl {
    std::unique_ptr<QLockFile> lock;
};

MachineLock::MachineLock() : d_(std::make_unique<Impl>()) {}
MachineLock::~MachineLock() { release(); }

MachineLock::Result MachineLock::tryLock(const QString& folder, const QString& name,
                                         QString* why) {
    release();
    d_->lock = std::make_unique<QLockFile>(QDir(folder).filePath(name));
    d_->lock->setStaleLockTime(0);
    if (d_->lock->tryLock(0)) return Result::Taken;
    const bool held = d_->lock->error() == QLockFile::LockFailedError;
    qint64 pid = 0;
    QString host, app;
    d_->lock->getLockInfo(&pid, &host, &app);
    d_->lock.reset();
    if (why)
        *why = held ? QStringLiteral("işlem %1").arg(pid)
                    : QStringLiteral("%1 kilit dosyası oluşturulamadı.")
                          .arg(QDir::toNativeSeparators(QDir(folder).filePath(name)));
    return held ? Result::Held : Result::Refused;
}

void MachineLock::release() { d_->lock.reset(); }

#else

namespace {

QString userName(uid_t uid) {
    return userNameOf(uid);
}

// The process that holds a flock() on the file, as the kernel lists it:
// nothing the file itself says, which anyone who can write it could forge.
QString holderOf(const struct stat& st) {
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly)) return QStringLiteral("kimin tuttuğu bulunamadı");
    qint64 pid = 0;
    qint64 sameInode = 0;  // a file system whose device number stat gives differently
    int sameInodeCount = 0;
    for (const QByteArray& line : locks.readAll().split('\n')) {
        // "1: FLOCK  ADVISORY  WRITE 4321 08:01:1234567 0 EOF"; a waiter's line has "->".
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 6 || f[1] != "FLOCK") continue;
        const QList<QByteArray> id = f[5].split(':');
        if (id.size() != 3 || id[2].toULongLong() != quint64(st.st_ino)) continue;
        bool okMajor = false, okMinor = false;
        const uint maj = id[0].toUInt(&okMajor, 16);
        const uint min = id[1].toUInt(&okMinor, 16);
        if (okMajor && okMinor && maj == major(st.st_dev) && min == minor(st.st_dev)) {
            pid = f[4].toLongLong();
            break;
        }
        sameInode = f[4].toLongLong();
        ++sameInodeCount;
    }
    if (pid <= 0 && sameInodeCount == 1) pid = sameInode;
    if (pid <= 0) return QStringLiteral("kimin tuttuğu bulunamadı");
    QString text = QStringLiteral("işlem %1").arg(pid);
    struct stat proc {};
    if (::stat(QByteArray("/proc/" + QByteArray::number(pid)).constData(), &proc) == 0)
        text += QStringLiteral(", kullanıcı %1").arg(userName(proc.st_uid));
    return text;
}

}  // namespace

// flock() on a file in the guarded folder: the kernel frees it with the process.
struct MachineLock::Impl {
    int fd = -1;
};

MachineLock::MachineLock() : d_(std::make_unique<Impl>()) {}
MachineLock::~MachineLock() { release(); }

MachineLock::Result MachineLock::tryLock(const QString& folder, const QString& name,
                                         QString* why) {
    release();
    const QString path = QDir::toNativeSeparators(QDir(folder).filePath(name));
    auto refuse = [why](const QString& text) {
        if (why) *why = text;
        return Result::Refused;
    };
    const QString removeIt = QStringLiteral("Kilit dosyasının yerindekini kaldırın: %1 ").arg(path);
    const int dir = ::open(QFile::encodeName(folder).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return refuse(QStringLiteral("%1 klasörü açılamadı (%2).")
                          .arg(QDir::toNativeSeparators(folder), qt_error_string(errno)));
    struct stat folderStat {};
    ::fstat(dir, &folderStat);
    const QByteArray file = QFile::encodeName(name);
    // Read-only is enough for flock(), and the file is never written: a lock
    // file somebody else made can only be refused, never changed.
    bool created = true;
    int fd = ::openat(dir, file.constData(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::openat(dir, file.constData(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    const int openError = errno;
    struct stat st {};
    if (fd < 0) {
        const bool there = ::fstatat(dir, file.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        ::close(dir);
        if (openError == ELOOP)
            return refuse(removeIt + QStringLiteral("bir bağlantı (symlink); bağlantılar izlenmez."));
        if ((openError == EACCES || openError == EPERM) && there)
            return refuse(QStringLiteral("Yedeklemeyi %1 kullanıcısıyla çalıştırın: %2 kilit "
                                         "dosyası onun, başkası açamaz.")
                              .arg(userName(st.st_uid), path));
        if (openError == EACCES || openError == EPERM)
            return refuse(QStringLiteral("Yedeklemeyi %1 klasörüne yazabilen bir kullanıcıyla "
                                         "çalıştırın: kilit dosyası oluşturulamadı.")
                              .arg(QDir::toNativeSeparators(folder)));
        return refuse(QStringLiteral("%1 kilit dosyası açılamadı (%2).")
                          .arg(path, qt_error_string(openError)));
    }
    ::close(dir);
    QString problem;
    if (::fstat(fd, &st) != 0)
        problem = QStringLiteral("%1 kilit dosyası açılamadı (%2).").arg(path, qt_error_string(errno));
    else if (!S_ISREG(st.st_mode))
        problem = removeIt + QStringLiteral("sıradan bir dosya değil.");
    else if (st.st_nlink != 1)
        problem = removeIt + QStringLiteral("başka adları da olan bir dosya (hard link).");
    else if (st.st_uid != ::geteuid() && st.st_uid != folderStat.st_uid)
        problem = removeIt + QStringLiteral("%1 kullanıcısının, klasör ise %2 kullanıcısının; "
                                            "klasörün sahibi ya da bu kullanıcı değilse bir "
                                            "yedeklemenin kilidi olamaz.")
                                 .arg(userName(st.st_uid), userName(folderStat.st_uid));
    if (!problem.isEmpty()) {
        ::close(fd);
        return refuse(problem);
    }
    // One of ours that others could open (an older version's, or made by a
    // tool) could be held by them to stop the backups: it becomes ours alone.
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
    // Made by root in a folder of another user's: that user's own runs must
    // be able to open it next time.
    if (created && ::geteuid() == 0 && folderStat.st_uid != 0)
        if (::fchown(fd, folderStat.st_uid, gid_t(-1)) != 0) {
            // Root's runs still exclude each other; only the owner's runs may find it closed.
        }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        if (e != EWOULDBLOCK)
            return refuse(QStringLiteral("%1 kilitlenemedi (%2).").arg(path, qt_error_string(e)));
        if (why) *why = holderOf(st);
        return Result::Held;
    }
    d_->fd = fd;
    return Result::Taken;
}

void MachineLock::release() {
    if (d_->fd >= 0) ::close(d_->fd);  // closing frees the lock
    d_->fd = -1;
}

#endif

}  // namespace morvane::platform
