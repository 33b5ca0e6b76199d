/*
 * Turns an outside request to stop into a call on the context's thread. The signal or console
 * handler never calls the handler itself. On Windows the console handler queues it onto the
 * context's event loop. Elsewhere the signal handler writes one byte into a socket pair, and a
 * socket notifier on the other end reads that byte and calls it.
 */
#include "platform/stopsignals.h"

#include <QObject>

#ifdef Q_OS_WIN
#include <QMetaObject>
#include <QPointer>
#include <windows.h>
#else
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace morvane::platform {

#ifdef Q_OS_WIN

namespace {
// A QPointer turns null once the context is destroyed, so an event arriving later is dropped.
QPointer<QObject> stopContext;
std::function<void()> stopHandler;

BOOL WINAPI onConsoleEvent(DWORD) {
    // Called on a thread of its own: the handler runs on the context's.
    if (QObject* c = stopContext.data())
        QMetaObject::invokeMethod(c, [] { if (stopHandler) stopHandler(); }, Qt::QueuedConnection);
    return TRUE;
}
}  // namespace

void onStopRequest(QObject* context, std::function<void()> onStop) {
    stopContext = context;
    stopHandler = std::move(onStop);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

#else

namespace {
int stopPipe[2] = {-1, -1};
void onSignal(int) {
    // Only a write is safe here; the event loop does the rest.
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(stopPipe[0], &c, 1);
}
}  // namespace

void onStopRequest(QObject* context, std::function<void()> onStop) {
    // The pair is made once and kept. If it cannot be made, no notifier or signal handler is
    // installed at all.
    if (stopPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stopPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(stopPipe[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [onStop] {
        char c;
        [[maybe_unused]] const auto n = ::read(stopPipe[1], &c, 1);
        onStop();
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

#endif

}  // namespace morvane::platform
