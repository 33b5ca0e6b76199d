#include "platform/termination.h"

#include <QGuiApplication>
#include <QSessionManager>

#ifndef Q_OS_WIN
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace morvane {

#ifndef Q_OS_WIN
namespace {
int signalPipe[2] = {-1, -1};
void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[0], &c, 1);
}
}  // namespace
#endif

void onSystemTermination(QObject* context, std::function<void()> onEnd) {
    QObject::connect(qGuiApp, &QGuiApplication::commitDataRequest, context,
                     [onEnd](QSessionManager&) { onEnd(); });
#ifndef Q_OS_WIN
    if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [onEnd] {
        char c;
        [[maybe_unused]] const auto n = ::read(signalPipe[1], &c, 1);
        onEnd();
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
#endif
}

}  // namespace morvane
