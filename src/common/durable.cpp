/*
 * Flushes Qt's buffer, then asks the OS to commit the file descriptor: _commit on Windows, fsync
 * elsewhere.
 */
#include "common/durable.h"

#include <QFileDevice>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace morvane {

bool syncToDisk(QFileDevice& file) {
    if (!file.flush()) return false;
    const int fd = file.handle();
    if (fd < 0) return false;
#ifdef Q_OS_WIN
    return _commit(fd) == 0;
#else
    return ::fsync(fd) == 0;
#endif
}

}  // namespace morvane
