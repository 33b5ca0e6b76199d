#include "platform/ownfile.h"

#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace morvane::platform {

#ifndef Q_OS_WIN

namespace {

QString systemWords(int err) {
    return QString::fromLocal8Bit(::strerror(err));
}

}  // namespace

OwnFileRemoval removeOwnFile(const QString& folder, const QString& name, QString* why) {
    auto leftAlone = [&](const QString& reason) {
        if (why) *why = reason;
        return OwnFileRemoval::LeftAlone;
    };
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
        name == QLatin1String(".."))
        return leftAlone(QStringLiteral("dosya adı geçersiz"));
    // The folder is opened without following a link in its last step, and
    // everything after goes through that descriptor: a folder swapped for a
    // link meanwhile leads nowhere else.
    const int dir = ::open(QFile::encodeName(folder).constData(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        const int err = errno;
        return err == ELOOP || err == ENOTDIR ? leftAlone(QStringLiteral("klasör değil, bir bağlantı"))
                                              : leftAlone(systemWords(err));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{dir};
    const uid_t me = ::geteuid();
    struct stat st {};
    if (::fstat(dir, &st) != 0) return leftAlone(systemWords(errno));
    if (st.st_uid != me) return leftAlone(QStringLiteral("klasör başka bir kullanıcının"));
    const QByteArray entry = QFile::encodeName(name);
    if (::fstatat(dir, entry.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        // Gone already is as good as removed.
        if (err == ENOENT) return OwnFileRemoval::Removed;
        return leftAlone(systemWords(err));
    }
    if (S_ISLNK(st.st_mode)) return leftAlone(QStringLiteral("bir bağlantı"));
    if (!S_ISREG(st.st_mode)) return leftAlone(QStringLiteral("bir dosya değil"));
    if (st.st_uid != me) return leftAlone(QStringLiteral("dosya başka bir kullanıcının"));
    // Whatever now has the name, unlinkat removes the name alone: a link put
    // in its place is removed as a link, never followed.
    if (::unlinkat(dir, entry.constData(), 0) != 0) {
        const int err = errno;
        if (err == ENOENT) return OwnFileRemoval::Removed;
        if (why) *why = systemWords(err);
        return OwnFileRemoval::Failed;
    }
    return OwnFileRemoval::Removed;
}

#else

// Windows: the folder's and the file's owner are not compared (a program
// folder there is one user's); links and junctions are still never followed.
OwnFileRemoval removeOwnFile(const QString& folder, const QString& name, QString* why) {
    const QFileInfo dir(folder);
    if (dir.isSymLink() || dir.isJunction() || !dir.isDir()) {
        if (why) *why = QStringLiteral("klasör değil, bir bağlantı");
        return OwnFileRemoval::LeftAlone;
    }
    const QString path = folder + QLatin1Char('/') + name;
    const QFileInfo file(path);
    if (!file.exists() && !file.isSymLink()) return OwnFileRemoval::Removed;
    if (file.isSymLink() || file.isJunction() || !file.isFile()) {
        if (why) *why = QStringLiteral("bir dosya değil");
        return OwnFileRemoval::LeftAlone;
    }
    QFile f(path);
    if (f.remove()) return OwnFileRemoval::Removed;
    if (why) *why = f.errorString();
    return OwnFileRemoval::Failed;
}

#endif

}  // namespace morvane::platform
