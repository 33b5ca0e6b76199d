#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace morvane {

// The backup period ("Backup Periyodu", the slider's value) and what it
// means, for everyone who reads it: the schedule, the retention's check of
// the clock, the window's caption and the command line's status.

// Days between automatic backups for a slider value: 1-4 → that many, 5 →
// kLongestPeriodDays, anything else → none.
inline constexpr int kLongestPeriodDays = 7;
std::optional<int> periodDays(int sliderValue);

// The period caption for a slider value; a null QString for values that have none.
QString periodCaption(int sliderValue);

// Whether a last-backup time is known (not invalid, not the zero date).
bool knownBackup(const QDateTime& t);

}  // namespace morvane
