#pragma once

#include <functional>

class QObject;

namespace morvane::platform {

// Calls `onStop` on the thread of `context` when the process is asked to end
// from outside: Ctrl-C, SIGTERM (systemctl stop, a shutdown), SIGHUP (the
// terminal went away); on Windows, Ctrl-C, Ctrl-Break and the console closing.
// A console program has no session manager to ask it the way the window is asked.
void onStopRequest(QObject* context, std::function<void()> onStop);

}  // namespace morvane::platform
