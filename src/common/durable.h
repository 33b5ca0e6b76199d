#pragma once

class QFileDevice;

namespace morvane {

// Pushes what was written through the OS cache to the disk (fsync / FlushFileBuffers).
// Returns false when the system refuses.
bool syncToDisk(QFileDevice& file);

}  // namespace morvane
