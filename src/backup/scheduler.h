#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace morvane {

// The automatic-backup rules, free of any window so they can be tested with a
// fake clock.

// Days between automatic backups for a slider value: 1-4 → that many, 5 → 7,
// anything else → none.
std::optional<int> periodDays(int sliderValue);

// Reads what people type as a time of day: "9:00", "09:00", "9.00";
// minutes always take two digits. Returns "hh:mm", or nothing when the
// text is not a time.
std::optional<QString> normalizeTime(const QString& typed);

// A run is due at the set time on any day on or after the last completed
// backup + N days. A missed day therefore never stops automatic backups; a
// last-backup time that was never set (invalid, or the zero date) never makes
// a run due.
bool isBackupDue(const QDateTime& now, int sliderValue, const QString& timeText,
                 const QDateTime& lastBackup);

}  // namespace morvane
