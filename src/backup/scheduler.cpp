#include "backup/scheduler.h"

namespace morvane {

std::optional<int> periodDays(int v) {
    if (v >= 1 && v <= 4) return v;
    if (v == 5) return 7;
    return std::nullopt;
}

bool isBackupDue(const QDateTime& now, int sliderValue, const QString& timeText,
                 const QDateTime& lastBackup) {
    const auto days = periodDays(sliderValue);
    if (!days) return false;
    // The zero date of the settings store (30.12.1899) and an unset time both mean "never backed up".
    if (!lastBackup.isValid() || lastBackup.date() <= QDate(1899, 12, 30)) return false;
    if (now.date() < lastBackup.date().addDays(*days)) return false;
    const auto at = normalizeTime(timeText);
    return at && now.toString(QStringLiteral("HH:mm")) == *at;
}

}  // namespace morvane
