#pragma once

class QFileDevice;
class QString;

namespace morvane {

// Pushes what was written through the OS cache to the disk (fsync / FlushFileBuffers).
// Returns false when the system refuses.
bool syncToDisk(QFileDevice& file);

// Makes a rename in `folder` durable: the directory entry is on disk too
// (nothing to do on Windows, where the rename itself is).
void syncFolder(const QString& folder);

}  // namespace morvane
