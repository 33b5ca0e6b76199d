/*
 * Opens one file that several processes append records to, and runs each caller's work on it under
 * an exclusive lock. withLock opens the file when needed, waits a bounded time for the lock, and
 * checks that the handle is still the file at the path, reopening when it is not. It then hands
 * the work a Locked view whose size, tail, append, truncate, sync and moveAside act on that
 * handle. Opening refuses links, non-regular files, files with several names and, on POSIX, files
 * of another owner. After moveAside the work runs again on the file made anew at the path.
 */
#include "platform/sharedappend.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <algorithm>

#include "platform/untrustedfile.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace morvane::platform {

namespace {

// A lock is held for one write (and its push to the disk): a writer kept
// waiting longer than this is behind a process stopped while holding it.
constexpr int kLockWaitMs = 10000;
// A file renamed or made anew between two looks is looked at again; so many
// changes in a row is someone doing it on purpose.
constexpr int kRounds = 8;

QString aLink() {
    return QStringLiteral("orada dosya yerine bir bağlantı (symlink) var: onu kaldırın; bu "
                          "yoldaki bağlantılar izlenmez");
}

QString otherNames() {
    return QStringLiteral("dosyanın başka adları da var (hard link): onu kaldırın; başka bir "
                          "dosyaya bağlı olabilir");
}

// `what` names the kind of object found, as kindOf or the open's error mapping gives it.
QString notAFile(const QString& what) {
    return QStringLiteral("orada dosya yerine %1 var: onu kaldırın").arg(what);
}

// The seconds shown come from kLockWaitMs, so the message follows that limit.
QString heldTooLong() {
    return QStringLiteral("dosyayı kilitli tutan işlemi bulup sonlandırın: başka bir işlem "
                          "dosyayı %1 saniyedir bırakmıyor")
        .arg(kLockWaitMs / 1000);
}

QString keepsChanging() {
    return QStringLiteral("dosyayı değiştiren öteki programı durdurun: dosya her bakışta yer "
                          "değiştirmiş");
}

}  // namespace

#ifndef Q_OS_WIN

namespace {

QString writeError(int e) {
    // Full disk and full quota share one message; permission errors and the rest carry the
    // system's text.
    if (e == ENOSPC || e == EDQUOT) return QStringLiteral("diskte yer kalmadı");
    if (e == EACCES || e == EPERM)
        return QStringLiteral("yazma izni yok (%1)").arg(qt_error_string(e));
    return QStringLiteral("yazılamadı (%1)").arg(qt_error_string(e));
}

QString kindOf(mode_t mode) {
    // Names what stands where a regular file was expected, for notAFile.
    if (S_ISDIR(mode)) return QStringLiteral("bir klasör");
    if (S_ISFIFO(mode)) return QStringLiteral("bir FIFO (adlandırılmış boru)");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("bir aygıt");
    if (S_ISSOCK(mode)) return QStringLiteral("bir soket");
    return QStringLiteral("sıradan olmayan bir dosya");
}

// The file at `name`, made when missing, or -1 and why not. O_NOFOLLOW: a
// link fails instead of being followed; O_NONBLOCK: a FIFO opens at once
// instead of waiting (and is then refused); O_APPEND: even a writer that
// skipped the lock could not write over a record.
int openShared(const QByteArray& name, QString* error) {
    // Created with mode 0600 when missing, so only the owner can read the records.
    const int fd = ::open(name.constData(),
                          O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                              O_CLOEXEC,
                          0600);
    if (fd < 0) {
        // ELOOP is how O_NOFOLLOW reports a link at the last part of the path.
        const int e = errno;
        *error = e == ELOOP                ? aLink()
                 : e == EISDIR             ? notAFile(QStringLiteral("bir klasör"))
                 : e == EACCES || e == EPERM ? QStringLiteral("dosyaya ya da klasörüne yazma izni yok")
                 : e == ENOENT             ? QStringLiteral("klasör bulunamadı")
                                           : writeError(e);
        return -1;
    }
    struct stat st {};
    QString refusal;
    // Checked on the descriptor in this order; the first test that fails picks the message.
    if (::fstat(fd, &st) != 0)
        refusal = QStringLiteral("dosya açılamadı (%1)").arg(qt_error_string(errno));
    else if (!S_ISREG(st.st_mode))
        refusal = notAFile(kindOf(st.st_mode));
    else if (st.st_nlink != 1)
        refusal = otherNames();
    else if (st.st_uid != ::geteuid())
        // Root runs the service: a file somebody else put there is not
        // root's to write, however it got there.
        refusal = QStringLiteral("dosyayı kaldırın ya da programı %1 kullanıcısıyla çalıştırın: "
                                 "dosya onun, bu programın değil")
                      .arg(userNameOf(st.st_uid));
    if (!refusal.isEmpty()) {
        ::close(fd);
        *error = refusal;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // O_NONBLOCK was cleared just above: it was needed only for opening, and reads and writes
    // block normally from here on.
    return fd;
}

// Tries the lock without blocking and sleeps between tries, doubling the pause up to 20 ms: 1, 2,
// 4, 8, 16, 20, 20 and so on until the deadline. EINTR retries at once, and any error other than a
// held lock fails at once. On an expired deadline errno is still EWOULDBLOCK, which withLock turns
// into heldTooLong.
bool lockWithin(int fd, int* err) {
    const QDeadlineTimer deadline(kLockWaitMs);
    unsigned long pauseMs = 1;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || deadline.hasExpired()) {
            *err = errno;
            return false;
        }
        QThread::msleep(pauseMs);
        pauseMs = std::min(pauseMs * 2, 20ul);
    }
}

// Whether `fd` is the file that has the name now (not one moved aside or
// deleted since it was opened: an open file's inode number is never reused).
bool isFileAt(int fd, const QByteArray& name) {
    struct stat mine {}, there {};
    return ::fstat(fd, &mine) == 0 && ::lstat(name.constData(), &there) == 0 &&
           mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

}  // namespace

struct SharedAppendFile::Impl {
    // -1 while closed; withLock then opens again from path_.
    int fd = -1;
};

SharedAppendFile::SharedAppendFile() : d_(std::make_unique<Impl>()) {}
SharedAppendFile::~SharedAppendFile() { close(); }

bool SharedAppendFile::open(const QString& path, QString* error) {
    close();
    // path_ is kept even when the open fails, so a later withLock retries the same path.
    path_ = path;
    QString why;
    d_->fd = openShared(QFile::encodeName(path), &why);
    if (d_->fd < 0 && error) *error = why;
    return d_->fd >= 0;
}

bool SharedAppendFile::isOpen() const { return d_->fd >= 0; }

void SharedAppendFile::close() {
    if (d_->fd >= 0) ::close(d_->fd);
    d_->fd = -1;
}

qint64 SharedAppendFile::size() const {
    struct stat st {};
    // -1 when closed or when fstat fails; read without the lock, so other writers may change it at
    // once.
    return d_->fd >= 0 && ::fstat(d_->fd, &st) == 0 ? qint64(st.st_size) : -1;
}

bool SharedAppendFile::withLock(const std::function<bool(Locked&)>& work, QString* error) {
    auto fail = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    const QByteArray name = QFile::encodeName(path_);
    // Each round either reopens after the file was replaced or runs the work; kRounds replacements
    // in a row end in keepsChanging.
    for (int round = 0; round < kRounds; ++round) {
        if (d_->fd < 0) {
            QString why;
            // An empty path_ means open was never called.
            if (path_.isEmpty() || (d_->fd = openShared(name, &why)) < 0)
                return fail(path_.isEmpty() ? QStringLiteral("dosya açık değil") : why);
        }
        int e = 0;
        if (!lockWithin(d_->fd, &e))
            return fail(e == EWOULDBLOCK
                            ? heldTooLong()
                            : QStringLiteral("dosya kilitlenemedi (%1)").arg(qt_error_string(e)));
        if (!isFileAt(d_->fd, name)) {
            // Moved aside or deleted by someone else: what is written goes to
            // the file at the path, where every other process writes and reads.
            close();  // frees the lock too
            continue;
        }
        // The lock is held for the whole of the work, and released before its result is looked at.
        Locked locked(*this);
        const bool ok = work(locked);
        ::flock(d_->fd, LOCK_UN);
        // After moveAside the handle names the moved file. The next round finds it is no longer at
        // the path, closes it and opens a new one, and the work runs again there, its first result
        // discarded.
        if (locked.movedAside_) continue;
        // error_ holds what the last failing Locked call set.
        if (!ok && error) *error = locked.error_;
        return ok;
    }
    return fail(keepsChanging());
}

qint64 SharedAppendFile::Locked::size() {
    struct stat st {};
    if (::fstat(f_.d_->fd, &st) == 0) return qint64(st.st_size);
    error_ = QStringLiteral("dosyanın boyu okunamadı (%1)").arg(qt_error_string(errno));
    return -1;
}

// Reads the last n bytes, clamped to the file's size: for a 100-byte file, tail(30) reads from
// offset 70. A short or failed read gives fewer bytes or none.
QByteArray SharedAppendFile::Locked::tail(qint64 n) {
    const qint64 end = size();
    if (end <= 0 || n <= 0) return {};
    n = std::min(n, end);
    QByteArray out(n, Qt::Uninitialized);
    const ssize_t got = ::pread(f_.d_->fd, out.data(), size_t(n), off_t(end - n));
    out.resize(got > 0 ? qsizetype(got) : 0);
    return out;
}

bool SharedAppendFile::Locked::append(QByteArrayView bytes) {
    // The size before writing is where a torn write is cut back to.
    const qint64 before = size();
    if (before < 0) return false;
    ssize_t written = -1;
    // Retried only when interrupted before anything was written; O_APPEND puts every write at the
    // current end.
    do written = ::write(f_.d_->fd, bytes.data(), size_t(bytes.size()));
    while (written < 0 && errno == EINTR);
    if (written == bytes.size()) return true;
    // A write cut short is almost always a full disk; what got in is taken
    // back, so the file never ends in half of what was meant to be whole.
    error_ = writeError(written < 0 ? errno : ENOSPC);
    // A short write reports as ENOSPC and a failed one with its own errno; only when some bytes
    // got in is the file cut back to its earlier size.
    if (written > 0 && ::ftruncate(f_.d_->fd, off_t(before)) != 0) {
        // Left as a crash would leave it: the next writer finds the torn tail.
    }
    return false;
}

bool SharedAppendFile::Locked::truncate(qint64 size) {
    if (::ftruncate(f_.d_->fd, off_t(size)) == 0) return true;
    error_ = writeError(errno);
    return false;
}

bool SharedAppendFile::Locked::sync() {
    // fsync flushes this handle's file; a failure is reported with writeError's text.
    if (::fsync(f_.d_->fd) == 0) return true;
    error_ = writeError(errno);
    return false;
}

bool SharedAppendFile::Locked::moveAside(const QString& newPath) {
    // Renames by path, not by handle, so whatever file is at the path now is what moves; a file
    // already at newPath is replaced, as rename does.
    if (::rename(QFile::encodeName(f_.path_).constData(), QFile::encodeName(newPath).constData()) != 0) {
        error_ = writeError(errno);
        return false;
    }
    // Makes withLock go round again instead of returning.
    movedAside_ = true;
    return true;
}

#else

// Windows: a byte-range lock far past any end stands for the whole file (a
// lock on the data itself would make other processes' reads of it fail), and
// the file's index on its volume tells whether the handle is still the file
// at the path. Every handle lets others delete and rename the file, as a
// rename over the path and an older copy's delete-and-recreate need.

namespace {

QString systemWords(DWORD e) {
    return qt_error_string(int(e));
}

QString writeError(DWORD e) {
    if (e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL) return QStringLiteral("diskte yer kalmadı");
    if (e == ERROR_ACCESS_DENIED) return QStringLiteral("yazma izni yok (%1)").arg(systemWords(e));
    return QStringLiteral("yazılamadı (%1)").arg(systemWords(e));
}

// Backslash separators for the Win32 calls.
std::wstring nativeName(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Every handle locks this same single byte, so holding it stands for holding the whole file.
OVERLAPPED lockByte() {
    OVERLAPPED ov{};
    ov.Offset = 0xFFFFFFFFu;
    ov.OffsetHigh = 0x7FFFFFFFu;
    return ov;
}

HANDLE openShared(const QString& path, QString* error) {
    // OPEN_ALWAYS creates the file when missing; FILE_FLAG_OPEN_REPARSE_POINT opens a link itself
    // instead of its target, so the attribute check below can refuse it.
    const HANDLE h = ::CreateFileW(nativeName(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                                   nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        *error = e == ERROR_ACCESS_DENIED ? QStringLiteral("dosyaya ya da klasörüne yazma izni yok")
                 : e == ERROR_PATH_NOT_FOUND ? QStringLiteral("klasör bulunamadı")
                                             : writeError(e);
        return INVALID_HANDLE_VALUE;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    QString refusal;
    // GetFileType rejects pipes and devices; the checks run in order, and the first that fails
    // picks the message.
    if (!::GetFileInformationByHandle(h, &info) || ::GetFileType(h) != FILE_TYPE_DISK)
        refusal = notAFile(QStringLiteral("sıradan olmayan bir dosya"));
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        refusal = aLink();
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        refusal = notAFile(QStringLiteral("bir klasör"));
    else if (info.nNumberOfLinks != 1)
        refusal = otherNames();
    if (!refusal.isEmpty()) {
        ::CloseHandle(h);
        *error = refusal;
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

bool isFileAt(HANDLE h, const QString& path) {
    // Opens the path with no access rights only to read its identity; volume serial and file index
    // identify a file as device and inode do on POSIX. A path that cannot be opened counts as a
    // different file.
    const HANDLE there = ::CreateFileW(nativeName(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                       nullptr);
    if (there == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    const bool same = ::GetFileInformationByHandle(h, &a) && ::GetFileInformationByHandle(there, &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                      a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    ::CloseHandle(there);
    return same;
}

// Same backoff as the POSIX version; ERROR_LOCK_VIOLATION is the held-lock case, and it is what an
// expired deadline reports.
bool lockWithin(HANDLE h, DWORD* err) {
    const QDeadlineTimer deadline(kLockWaitMs);
    unsigned long pauseMs = 1;
    for (;;) {
        OVERLAPPED ov = lockByte();
        if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov))
            return true;
        const DWORD e = ::GetLastError();
        if (e != ERROR_LOCK_VIOLATION || deadline.hasExpired()) {
            *err = e;
            return false;
        }
        QThread::msleep(pauseMs);
        pauseMs = std::min(pauseMs * 2, 20ul);
    }
}

// Releases the byte lockByte names.
void unlock(HANDLE h) {
    OVERLAPPED ov = lockByte();
    ::UnlockFileEx(h, 0, 1, 0, &ov);
}

}  // namespace

struct SharedAppendFile::Impl {
    HANDLE h = INVALID_HANDLE_VALUE;
};

SharedAppendFile::SharedAppendFile() : d_(std::make_unique<Impl>()) {}
SharedAppendFile::~SharedAppendFile() { close(); }

bool SharedAppendFile::open(const QString& path, QString* error) {
    close();
    // path_ is kept even when the open fails, so withLock retries the same path.
    path_ = path;
    QString why;
    d_->h = openShared(path, &why);
    if (d_->h == INVALID_HANDLE_VALUE && error) *error = why;
    return d_->h != INVALID_HANDLE_VALUE;
}

bool SharedAppendFile::isOpen() const { return d_->h != INVALID_HANDLE_VALUE; }

void SharedAppendFile::close() {
    if (d_->h != INVALID_HANDLE_VALUE) ::CloseHandle(d_->h);
    d_->h = INVALID_HANDLE_VALUE;
}

qint64 SharedAppendFile::size() const {
    LARGE_INTEGER n{};
    return isOpen() && ::GetFileSizeEx(d_->h, &n) ? qint64(n.QuadPart) : -1;
}

bool SharedAppendFile::withLock(const std::function<bool(Locked&)>& work, QString* error) {
    auto fail = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    // Same rounds as the POSIX version; here the lock is released by unlock rather than by closing
    // the handle.
    for (int round = 0; round < kRounds; ++round) {
        if (!isOpen()) {
            QString why;
            if (path_.isEmpty() || (d_->h = openShared(path_, &why)) == INVALID_HANDLE_VALUE)
                return fail(path_.isEmpty() ? QStringLiteral("dosya açık değil") : why);
        }
        DWORD e = 0;
        if (!lockWithin(d_->h, &e))
            return fail(e == ERROR_LOCK_VIOLATION
                            ? heldTooLong()
                            : QStringLiteral("dosya kilitlenemedi (%1)").arg(systemWords(e)));
        if (!isFileAt(d_->h, path_)) {
            close();
            continue;
        }
        Locked locked(*this);
        const bool ok = work(locked);
        unlock(d_->h);
        if (locked.movedAside_) continue;
        if (!ok && error) *error = locked.error_;
        return ok;
    }
    return fail(keepsChanging());
}

qint64 SharedAppendFile::Locked::size() {
    LARGE_INTEGER n{};
    if (::GetFileSizeEx(f_.d_->h, &n)) return qint64(n.QuadPart);
    error_ = QStringLiteral("dosyanın boyu okunamadı (%1)").arg(systemWords(::GetLastError()));
    return -1;
}

QByteArray SharedAppendFile::Locked::tail(qint64 n) {
    const qint64 end = size();
    if (end <= 0 || n <= 0) return {};
    n = std::min(n, end);
    QByteArray out(n, Qt::Uninitialized);
    OVERLAPPED ov{};
    // The 64-bit offset is split across Offset and OffsetHigh, and ReadFile reads at that offset.
    ov.Offset = DWORD(quint64(end - n) & 0xFFFFFFFFu);
    ov.OffsetHigh = DWORD(quint64(end - n) >> 32);
    DWORD got = 0;
    if (!::ReadFile(f_.d_->h, out.data(), DWORD(n), &got, &ov)) got = 0;
    out.resize(qsizetype(got));
    return out;
}

bool SharedAppendFile::Locked::append(QByteArrayView bytes) {
    // The handle has no append mode, so the write goes at the size read just before it, which
    // other lock holders cannot change meanwhile.
    const qint64 before = size();
    if (before < 0) return false;
    OVERLAPPED ov{};
    ov.Offset = DWORD(quint64(before) & 0xFFFFFFFFu);
    ov.OffsetHigh = DWORD(quint64(before) >> 32);
    DWORD written = 0;
    const bool ok = ::WriteFile(f_.d_->h, bytes.data(), DWORD(bytes.size()), &written, &ov);
    if (ok && qsizetype(written) == bytes.size()) return true;
    // A write that comes back short is reported as a full disk, and any bytes that got in are cut
    // back by truncate.
    error_ = writeError(ok ? ERROR_DISK_FULL : ::GetLastError());
    if (written > 0) truncate(before);
    return false;
}

bool SharedAppendFile::Locked::truncate(qint64 size) {
    FILE_END_OF_FILE_INFO end{};
    // Sets the end of file directly on the handle, cutting or extending it to `size` bytes.
    end.EndOfFile.QuadPart = size;
    if (::SetFileInformationByHandle(f_.d_->h, FileEndOfFileInfo, &end, sizeof end)) return true;
    error_ = writeError(::GetLastError());
    return false;
}

bool SharedAppendFile::Locked::sync() {
    if (::FlushFileBuffers(f_.d_->h)) return true;
    error_ = writeError(::GetLastError());
    return false;
}

bool SharedAppendFile::Locked::moveAside(const QString& newPath) {
    // MOVEFILE_REPLACE_EXISTING lets the move replace a file already at newPath; movedAside_ then
    // sends withLock round again, as on POSIX.
    if (!::MoveFileExW(nativeName(f_.path_).c_str(), nativeName(newPath).c_str(),
                       MOVEFILE_REPLACE_EXISTING)) {
        error_ = writeError(::GetLastError());
        return false;
    }
    movedAside_ = true;
    return true;
}

#endif

}  // namespace morvane::platform
