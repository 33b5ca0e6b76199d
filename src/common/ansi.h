#pragma once

#include <QByteArray>
#include <QString>

namespace morvane {

// Text in the stored files (log, list, hand-off) is in the Turkish ANSI code
// page, Windows-1254, so that files written on either platform read the same.
// The conversion is kept here alone so a Windows build without ICU can use the
// system code-page API instead.

// Encodes to Windows-1254. `exact` (optional) is set to false when a character
// has no Windows-1254 byte (it is then replaced by '?').
QByteArray toAnsi(const QString& text, bool* exact = nullptr);
QString fromAnsi(QByteArrayView bytes);

// A fixed-width record field: encoded, cut at `width` bytes, padded with spaces.
QByteArray ansiField(const QString& text, int width);

// True when `text` fits a field of `width` bytes without being cut or altered.
bool fitsAnsiField(const QString& text, int width);

}  // namespace morvane
