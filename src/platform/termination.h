#pragma once

#include <functional>

class QObject;

namespace morvane {

// Calls `onEnd` on the UI thread when the system asks the process to end
// (a log-off or shutdown sends SIGTERM/SIGHUP on Linux; Windows asks through
// the session manager, which Qt reports as commitDataRequest).
void onSystemTermination(QObject* context, std::function<void()> onEnd);

}  // namespace morvane
