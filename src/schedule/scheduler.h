#pragma once

#include <QDateTime>
#include <QString>
#include <optional>
#include <utility>

#include "common/period.h"
#include "common/texts.h"  // normalizeTime

namespace morvane {

// The automatic-backup rules, free of any window so they can be tested with a
// fake clock.

// When automatic backups are on and none has completed for the period plus a
// day: the days since the last one (-1 when it is not known at all).
// Nothing when all is well or automatic backups are off.
std::optional<int> overdueDays(const QDateTime& now, int sliderValue, const QDateTime& lastBackup);

// A run is due at the set time on any day on or after the last completed
// backup + N days. A missed day therefore never stops automatic backups, and
// a last backup that is not known makes the next set time due.
// "At the set time": in its minute; or, given the previous tick of the
// scheduler no more than kLateTickSecs before, when the set time lies after
// that tick and not after `now`. A tick that comes late (a busy machine, a
// timer rounded to whole seconds) then never skips the set minute, and two
// ticks in one minute never make it due twice.
bool isBackupDue(const QDateTime& now, int sliderValue, const QString& timeText,
                 const QDateTime& lastBackup, const QDateTime& previousTick = {});
constexpr qint64 kLateTickSecs = 10 * 60;

// The scheduler's ticks, remembered for isBackupDue.
class BackupSchedule {
public:
    bool due(const QDateTime& now, int sliderValue, const QString& timeText,
             const QDateTime& lastBackup) {
        const QDateTime previous = std::exchange(previous_, now);
        return isBackupDue(now, sliderValue, timeText, lastBackup, previous);
    }

private:
    QDateTime previous_;
};

}  // namespace morvane
