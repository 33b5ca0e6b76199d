#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

#include "common/texts.h"  // normalizeTime

namespace morvane {

// The automatic-backup rules, free of any window so they can be tested with a
// fake clock.

// Days between automatic backups for a slider value: 1-4 → that many, 5 → 7,
// anything else → none.
std::optional<int> periodDays(int sliderValue);

// A run is due at the set time on any day on or after the last completed
// backup + N days. A missed day therefore never stops automatic backups; a
// last-backup time that was never set (invalid, or the zero date) never makes
// a run due.
bool isBackupDue(const QDateTime& now, int sliderValue, const QString& timeText,
                 const QDateTime& lastBackup);

}  // namespace morvane
