#include "backup/scheduler.h"

#include <QRegularExpression>

namespace morvane {

std::optional<int> periodDays(int v) {
    if (v >= 1 && v <= 4) return v;
    if (v == 5) return 7;
    return std::nullopt;
}

std::optional<QString> normalizeTime(const QString& typed) {
    static const QRegularExpression re(QStringLiteral("^\\s*(\\d{1,2})\\s*[:.]\\s*(\\d{2})\\s*$"));
    const auto m = re.match(typed);
    if (!m.hasMatch()) return std::nullopt;
    const int h = m.captured(1).toInt();
    const int min = m.captured(2).toInt();
    if (h > 23 || min > 59) return std::nullopt;
    return QStringLiteral("%1:%2").arg(h, 2, 10, QLatin1Char('0')).arg(min, 2, 10, QLatin1Char('0'));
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
