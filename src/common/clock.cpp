/*
 * Serves the program's current time from a swappable Clock: an atomic pointer set by setClock,
 * which falls back to a static system clock while it is null.
 */
#include "common/clock.h"

#include <atomic>

namespace morvane {
namespace {
class SystemClock : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};
const SystemClock systemClock;
std::atomic<const Clock*> current{nullptr};
}  // namespace

const Clock& clock() {
    const Clock* c = current.load();
    return c ? *c : systemClock;
}

QDateTime now() { return clock().now(); }

void setClock(const Clock* c) { current.store(c); }

}  // namespace morvane
