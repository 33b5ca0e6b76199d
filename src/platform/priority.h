#pragma once

namespace morvane::platform {

// Puts the calling thread at the lowest priority the system offers for
// background work, for the processor and for the disk, so that a busy server
// beside it keeps its speed while an idle machine still lends it every core.
// Only for threads that end with their job: without privileges a thread
// cannot raise itself again. Returns false when the system refused all of it.
bool enterBackgroundPriority();

// Only the disk part of that, for a thread that others wait on: a thread at
// background processor priority can be kept off a busy processor long after
// its work is done. Windows offers no disk-only class per thread (background
// mode takes the processor too), so there it does nothing and returns false.
bool enterBackgroundIo();

}  // namespace morvane::platform
