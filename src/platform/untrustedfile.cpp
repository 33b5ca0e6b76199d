/*
 * Opens, reads and writes files at paths where someone else may have put something. openUntrusted
 * opens a path without following a link and hands back the open file with its facts. readUntrusted
 * turns those facts into refusals and reads no more than a cap. replaceFile writes a new file
 * beside the target and renames it over the target. createEmptyFile makes a file only when the
 * name is free. On Windows there are fewer checks: QFileInfo judges links and kinds, and QSaveFile
 * does the replacing.
 */
#include "platform/untrustedfile.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include "common/fileerrors.h"
#include "platform/durable.h"

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <vector>
#endif

namespace morvane::platform {

namespace {

QString tooLarge(qint64 size, qint64 maxBytes) {
    return QStringLiteral("dosyayı denetleyin: %1 bayt, bu dosya en çok %2 bayt olabilir; bu "
                          "kadar büyüğü okunmaz")
        .arg(size)
        .arg(maxBytes);
}

QString notAFile(const QString& what) {
    return QStringLiteral("orada dosya yerine %1 var: onu kaldırın").arg(what);
}

QString aLink() {
    return QStringLiteral("orada dosya yerine bir bağlantı (symlink) var: onu kaldırın; bu "
                          "yoldaki bağlantılar izlenmez");
}

#ifndef Q_OS_WIN

QString userName(uid_t uid) {
    return userNameOf(uid);
}

QString kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return QStringLiteral("bir klasör");
    if (S_ISFIFO(mode)) return QStringLiteral("bir FIFO (adlandırılmış boru)");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("bir aygıt");
    if (S_ISSOCK(mode)) return QStringLiteral("bir soket");
    if (S_ISLNK(mode)) return QStringLiteral("bir bağlantı (symlink)");
    return QStringLiteral("sıradan olmayan bir dosya");
}

#endif

}  // namespace

// A missing file is not an error: r comes back with its default outcome and an empty error. This
// lets callers tell a file that is not there from one refused.
UntrustedFile openUntrusted(const QString& path) {
    UntrustedFile r;
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    if (info.isSymLink() || info.isJunction()) {
        r.outcome = UntrustedFile::Outcome::Refused;
        r.error = aLink();
        return r;
    }
    // Tested after the link check because a dangling link does not exist for QFileInfo, yet it
    // must still be refused rather than taken as missing.
    if (!info.exists()) return r;
    if (!info.isFile()) {
        r.outcome = UntrustedFile::Outcome::Refused;
        r.error = notAFile(info.isDir() ? QStringLiteral("bir klasör")
                                        : QStringLiteral("sıradan olmayan bir dosya"));
        return r;
    }
    auto f = std::make_unique<QFile>(path);
    if (!f->open(QIODevice::ReadOnly)) {
        r.outcome = UntrustedFile::Outcome::Refused;
        r.error = readProblem(path, *f);
        return r;
    }
    r.size = f->size();
    r.file = std::move(f);
    r.outcome = UntrustedFile::Outcome::Opened;
    return r;
#else
    // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer that
    // never comes; O_NOFOLLOW: a link fails with ELOOP instead of being followed.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT) return r;
        r.outcome = UntrustedFile::Outcome::Refused;
        // ELOOP is what O_NOFOLLOW gives for a link at the last part of the path. Permission
        // errors get their own text.
        r.error = e == ELOOP ? aLink()
                  : e == EACCES || e == EPERM
                      ? QStringLiteral("dosyayı okuma izni yok")
                      : QStringLiteral("dosya açılamadı (%1)").arg(qt_error_string(e));
        return r;
    }
    struct stat st {};
    // fstat looks at the opened descriptor, so the kind judged is that of what was opened. When
    // fstat fails, st stays zeroed and kindOf gives the generic text.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        r.outcome = UntrustedFile::Outcome::Refused;
        r.error = notAFile(kindOf(st.st_mode));
        ::close(fd);
        return r;
    }
    // Reads of a regular file never wait anyway; the flag goes so that nothing
    // that reads on takes a short read for the end.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    r.size = qint64(st.st_size);
    r.ownedByUs = st.st_uid == ::geteuid();
    // Any group or other bit counts: 0640 or 0604 gives true, 0600 false.
    r.othersMayRead = (st.st_mode & (S_IRWXG | S_IRWXO)) != 0;
    r.otherNames = st.st_nlink > 1;
    // A file owned by us or by root is trusted. A third user's file is trusted only when that same
    // user owns its folder. Example: a uid 1001 file in a uid 1001 folder passes, but in our
    // folder it is marked untrusted.
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        struct stat folder {};
        const bool known = ::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                                  &folder) == 0;
        if (!known || folder.st_uid != st.st_uid) {
            r.trustedOwner = false;
            r.owner = userName(st.st_uid);
        }
    }
    auto f = std::make_unique<QFile>();
    // When QFile fails to take the descriptor it does not own it, so it is closed here.
    if (!f->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        r.outcome = UntrustedFile::Outcome::Refused;
        r.error = QStringLiteral("dosya açılamadı (%1)").arg(f->errorString());
        return r;
    }
    r.file = std::move(f);
    r.outcome = UntrustedFile::Outcome::Opened;
    return r;
#endif
}

// The facts are copied even when the open was refused or found nothing, so the caller still sees
// them.
UntrustedRead readUntrusted(const QString& path, qint64 maxBytes) {
    UntrustedRead r;
    UntrustedFile f = openUntrusted(path);
    r.outcome = f.outcome;
    r.error = f.error;
    r.ownedByUs = f.ownedByUs;
    r.othersMayRead = f.othersMayRead;
    if (f.outcome != UntrustedFile::Outcome::Opened) return r;
    auto refuse = [&r](const QString& why) {
        r.outcome = UntrustedFile::Outcome::Refused;
        r.error = why;
        return r;
    };
    if (f.otherNames)
        return refuse(QStringLiteral("dosyanın başka adları da var (hard link): onu kaldırın; "
                                     "başka bir dosyaya bağlı olabilir"));
    if (!f.trustedOwner)
        return refuse(QStringLiteral("dosya %1 kullanıcısının: onu kaldırın; bu dosyayı ancak "
                                     "program ya da klasörün sahibi yazar")
                          .arg(f.owner));
    if (f.size > maxBytes) return refuse(tooLarge(f.size, maxBytes));
    // Never more than the cap, even if the file grows while it is read.
    r.data = f.file->read(maxBytes + 1);
    if (f.file->error() != QFileDevice::NoError)
        return refuse(QStringLiteral("dosya okunamadı (%1)").arg(f.file->errorString()));
    // Example: maxBytes is 1024 and the file was 900 bytes at open but has grown to 5000. read
    // returns 1025 bytes, so the data is dropped and the refusal names 900.
    if (r.data.size() > maxBytes) {
        r.data.clear();
        return refuse(tooLarge(f.size, maxBytes));
    }
    return r;
}

// A reader of path sees either the old file or the new one, each whole. The content is written and
// synced under another name in the same folder, then renamed over path.
bool replaceFile(const QString& path, FileRights rights,
                 const std::function<bool(QFileDevice&)>& fill, QString* error) {
    auto fail = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
#ifdef Q_OS_WIN
    Q_UNUSED(rights);
    QSaveFile f(path);
    // Without this, QSaveFile could write into the existing file in place when it cannot make its
    // temporary file.
    f.setDirectWriteFallback(false);
    if (!f.open(QIODevice::WriteOnly)) return fail(writeProblem(path, f));
    if (!fill(f) || !syncToDisk(f)) {
        const QString why = writeProblem(path, f);
        f.cancelWriting();
        return fail(why);
    }
    if (!f.commit()) return fail(writeProblem(path, f));
    return true;
#else
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    const mode_t mode = rights == FileRights::Private ? 0600 : 0666;
    QString temp;
    int fd = -1;
    // Names look like .settings.ini.0a3f91c2. On EEXIST another random name is tried, up to 100
    // times; any other error fails at once.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = QDir(folder).filePath(
            QStringLiteral(".%1.%2")
                .arg(target.fileName())
                .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        // A name of our own that did not exist: nothing planted can be under it.
        fd = ::open(QFile::encodeName(temp).constData(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            return fail(errno == ENOSPC ? QStringLiteral("diskte yer kalmadı")
                        : errno == EACCES
                            ? QStringLiteral("klasöre yazma izni yok")
                            : QStringLiteral("yazılamadı (%1)").arg(qt_error_string(errno)));
    }
    if (fd < 0) return fail(QStringLiteral("geçici dosya oluşturulamadı"));
    const QByteArray tempName = QFile::encodeName(temp);
    QFile f;
    if (!f.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        ::unlink(tempName.constData());
        return fail(QStringLiteral("yazılamadı (%1)").arg(f.errorString()));
    }
    // On failure the temporary file is removed and the file at path stays untouched.
    if (!fill(f) || !syncToDisk(f)) {
        const QString why = writeProblem(temp, f);
        f.close();
        ::unlink(tempName.constData());
        return fail(why);
    }
    f.close();
    // rename replaces a link at path rather than writing through it. It fails with EISDIR when a
    // folder is there, and the temporary file is then removed.
    if (::rename(tempName.constData(), QFile::encodeName(path).constData()) != 0) {
        const int e = errno;
        ::unlink(tempName.constData());
        return fail(e == EISDIR ? notAFile(QStringLiteral("bir klasör"))
                                : QStringLiteral("yazılamadı (%1)").arg(qt_error_string(e)));
    }
    syncFolder(folder);
    return true;
#endif
}

// Whatever already has the name counts as success. O_EXCL with O_NOFOLLOW means a link there is
// never followed to create a file elsewhere.
bool createEmptyFile(const QString& path, FileRights rights, QString* error) {
#ifdef Q_OS_WIN
    Q_UNUSED(rights);
    QFile f(path);
    if (f.exists()) return true;
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly) && !f.exists()) {
        if (error) *error = writeProblem(path, f);
        return false;
    }
    return true;
#else
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          rights == FileRights::Private ? 0600 : 0666);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno == EEXIST) return true;  // whatever is there is judged when it is read
    if (error) *error = QStringLiteral("oluşturulamadı (%1)").arg(qt_error_string(errno));
    return false;
#endif
}

// An unknown uid, or an entry that does not fit the 16 KiB buffer, yields the number itself, such
// as 1001. Windows always gives the number.
QString userNameOf(unsigned uid) {
#ifdef Q_OS_WIN
    return QString::number(uid);
#else
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid_t(uid), &pw, buf.data(), buf.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
#endif
}

}  // namespace morvane::platform
