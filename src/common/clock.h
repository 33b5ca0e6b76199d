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

class FixedClock : public Clock {
public:
    explicit FixedClock(QDateTime t = {}) : t_(std::move(t)) {}
    QDateTime now() const override { return t_; }
    void set(const QDateTime& t) { t_ = t; }
    void advanceSecs(qint64 s) { t_ = t_.addSecs(s); }

private:
    QDateTime t_;
};

}  // namespace morvane
