/*
 * Wraps the system calls that make file writes durable: pushing a file to the disk, starting
 * write-back early on Linux, removing a large file while its blocks are held, and syncing a folder
 * so that a rename in it lasts.
 */
#include "platform/durable.h"

#include <QFile>
#include <QFileDevice>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace morvane {

bool syncToDisk(QFileDevice& file) {
    // Qt's own buffer must reach the OS first; an fsync alone would miss bytes still held in the
    // QFile.
    if (!file.flush()) return false;
    const int fd = file.handle();
    // A closed file, or one without an OS descriptor, gives -1.
    if (fd < 0) return false;
#ifdef Q_OS_WIN
    return _commit(fd) == 0;
#else
    return ::fsync(fd) == 0;
#endif
}

void startWriteBack(QFileDevice& file, qint64 from, qint64 to) {
#ifdef Q_OS_LINUX
    const int fd = file.handle();
    // Linux only, and its result is ignored, since it only gives the write-back a head start; an
    // empty or reversed range does nothing.
    if (fd >= 0 && to > from) ::sync_file_range(fd, from, to - from, SYNC_FILE_RANGE_WRITE);
#else
    Q_UNUSED(file);
    Q_UNUSED(from);
    Q_UNUSED(to);
#endif
}

bool removeFileHoldingBlocks(const QString& path, QString* why, std::unique_ptr<QFile>* held) {
    std::unique_ptr<QFile> open;
#ifndef Q_OS_WIN
    // Windows refuses to delete an open file; elsewhere only the last close frees it.
    open = std::make_unique<QFile>(path);
    // If the file cannot be opened, the removal still goes ahead and frees the blocks at once.
    if (!open->open(QIODevice::ReadOnly)) open.reset();
#endif
    QFile f(path);
    if (!f.remove()) {
        if (why) *why = f.errorString();
        return false;
    }
    // If the removal fails, `open` is destroyed on return, which closes the file. On Windows
    // `held` receives null.
    if (held) *held = std::move(open);
    return true;
}

void syncFolder(const QString& folder) {
#ifndef Q_OS_WIN
    // Directory descriptors need O_DIRECTORY here; failures to open or fsync are ignored.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(folder);
#endif
}

}  // namespace morvane
