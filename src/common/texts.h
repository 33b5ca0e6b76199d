#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace morvane {

// The Turkish "general date-time" text: dd.MM.yyyy HH:mm:ss, the date alone
// when the time is exactly midnight.
QString generalDateTime(const QDateTime& t);

// Parses what generalDateTime wrote (and the date-only form). Invalid on failure.
QDateTime parseGeneralDateTime(const QString& text);

// "#,#": digit grouping with the Turkish thousands separator, no decimals;
// zero gives the empty text.
QString groupedNumber(qint64 n);

// Reads what people type as a time of day: "9:00", "09:00", "9.00", "9,00";
// minutes always take two digits. Returns "hh:mm", or nothing when the
// text is not a time.
std::optional<QString> normalizeTime(const QString& typed);

}  // namespace morvane
