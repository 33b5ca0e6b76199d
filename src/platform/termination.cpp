#include "platform/termination.h"

#include <QGuiApplication>
#include <QSessionManager>

#include "platform/stopsignals.h"

namespace morvane {

void onSystemTermination(QObject* context, std::function<void()> onEnd) {
    QObject::connect(qGuiApp, &QGuiApplication::commitDataRequest, context,
                     [onEnd](QSessionManager&) { onEnd(); });
#ifndef Q_OS_WIN
    // A log-off or a shutdown also arrives as a signal (SIGTERM, SIGHUP).
    platform::onStopRequest(context, std::move(onEnd));
#endif
}

}  // namespace morvane
