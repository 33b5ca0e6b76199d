#pragma once

#include <QDateTime>

namespace morvane {

// Every "now" of the program comes through here, so schedules and dated
// folders can be tested with a clock the test controls.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

const Clock& clock();
QDateTime now();

// Replaces the clock (not owned); nullptr restores the system clock.
void setClock(const Clock* c);

}  // namespace morvane
