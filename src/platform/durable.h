#pragma once

#include <QtGlobal>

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

// Makes a rename in `folder` durable: the directory entry is on disk too
// (nothing to do on Windows, where the rename itself is).
void syncFolder(const QString& folder);

}  // namespace morvane
