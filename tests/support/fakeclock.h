#pragma once
// A clock the test sets and moves by hand; setClock() puts it in place.
#include "common/clock.h"

namespace morvane::testing {

class FixedClock : public Clock {
public:
    explicit FixedClock(QDateTime t = {}) : t_(std::move(t)) {}
    QDateTime now() const override { return t_; }
    void set(const QDateTime& t) { t_ = t; }
    void advanceSecs(qint64 s) { t_ = t_.addSecs(s); }

private:
    QDateTime t_;
};

}  // namespace morvane::testing
