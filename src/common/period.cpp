/*
 * Interprets the backup-period slider value: how many days apart backups run, the caption shown
 * for it, and whether a stored last-backup time counts as known.
 */
#include "common/period.h"

namespace morvane {

std::optional<int> periodDays(int v) {
    // E.g. 3 gives 3 days, 5 gives kLongestPeriodDays (7), and 0 or 6 give none.
    if (v >= 1 && v <= 4) return v;
    if (v == 5) return kLongestPeriodDays;
    return std::nullopt;
}

QString periodCaption(int v) {
    switch (v) {
        case 0: return QStringLiteral("   Hiçbir Zaman Yedekleme");
        case 1: return QStringLiteral("   Her Akşam Otomatik Yedekle");
        case 2:
        case 3:
        case 4: return QStringLiteral("   %1  Günde Bir Otomatik Yedekle").arg(v);
        case 5: return QStringLiteral("   Haftada Bir Otomatik Yedekle");
        default: return {};
    }
}

bool knownBackup(const QDateTime& t) {
    // The zero date of the settings store (30.12.1899) is "never" too.
    return t.isValid() && t.date() > QDate(1899, 12, 30);
}

}  // namespace morvane
