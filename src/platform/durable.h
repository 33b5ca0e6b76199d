#pragma once

#include <QtGlobal>
#include <memory>

class QFile;
class QFileDevice;
class QString;

namespace morvane {

// Pushes what was written through the OS cache to the disk (fsync / FlushFileBuffers).
// Returns false when the system refuses.
bool syncToDisk(QFileDevice& file);

// Starts writing bytes [from, to) of `file` to the disk without waiting
// for it, so that a later syncToDisk() has only the last of a long write
// left to wait for (nothing to do where the system has no such call).
void startWriteBack(QFileDevice& file, qint64 from, qint64 to);

// Removes the file at `path`; false, with the system's reason in `why`,
// when it is still there. Handing the blocks of a file of hundreds of
// megabytes back to the file system can take a noticeable while (0.1-0.4 s
// for 600 MB on a disk that is told of every freed block). Where a name can
// go while its file is open, `held` gets the file, still open: the name is
// gone now, the blocks go back when that file is closed or destroyed, on
// whichever thread suits the caller. Elsewhere `held` stays empty and the
// removal is whole when this returns.
bool removeFileHoldingBlocks(const QString& path, QString* why, std::unique_ptr<QFile>* held);

// Makes a rename in `folder` durable: the directory entry is on disk too
// (nothing to do on Windows, where the rename itself is).
void syncFolder(const QString& folder);

}  // namespace morvane
