#include "schedule/scheduler.h"

namespace morvane {

std::optional<int> overdueDays(const QDateTime& now, int sliderValue, const QDateTime& lastBackup) {
    const auto days = periodDays(sliderValue);
    if (!days) return std::nullopt;
    if (!knownBackup(lastBackup)) return -1;
    const qint64 since = lastBackup.date().daysTo(now.date());
    if (since > *days + 1) return int(since);
    return std::nullopt;
}

bool isBackupDue(const QDateTime& now, int sliderValue, const QString& timeText,
                 const QDateTime& lastBackup, const QDateTime& previousTick) {
    const auto days = periodDays(sliderValue);
    if (!days) return false;
    // A last backup that is not known (never recorded, or a stored value that
    // could not be read) counts as long ago: the next set time runs a backup.
    if (knownBackup(lastBackup) && now.date() < lastBackup.date().addDays(*days)) return false;
    const auto at = normalizeTime(timeText);
    if (!at) return false;
    const qint64 gap = previousTick.isValid() ? previousTick.secsTo(now) : -1;
    if (gap > 0 && gap <= kLateTickSecs) {
        // The two ticks may lie on either side of midnight.
        const QTime time = QTime::fromString(*at, QStringLiteral("HH:mm"));
        for (const QDate& day : {previousTick.date(), now.date()}) {
            const QDateTime setTime(day, time);
            if (previousTick < setTime && setTime <= now) return true;
        }
        return false;
    }
    return now.toString(QStringLiteral("HH:mm")) == *at;
}

}  // namespace morvane
