/*
 * Formats and parses the Turkish day-first date-time text, groups numbers with Turkish separators,
 * and normalizes typed times of day to hh:mm.
 */
#include "common/texts.h"

#include <QLocale>
#include <QRegularExpression>

namespace morvane {

QString generalDateTime(const QDateTime& t) {
    if (t.time() == QTime(0, 0)) return t.toString(QStringLiteral("dd.MM.yyyy"));
    return t.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

QDateTime parseGeneralDateTime(const QString& text) {
    const QString s = text.trimmed();
    // The longest format is tried first, so text without seconds fails it and falls through to the
    // minutes form.
    for (const char* f : {"dd.MM.yyyy HH:mm:ss", "dd.MM.yyyy HH:mm", "dd.MM.yyyy"}) {
        const QDateTime t = QDateTime::fromString(s, QString::fromLatin1(f));
        if (t.isValid()) return t;
    }
    return {};
}

QString groupedNumber(qint64 n) {
    if (n == 0) return {};
    static const QLocale tr(QLocale::Turkish, QLocale::Turkey);
    return tr.toString(n);
}

std::optional<QString> normalizeTime(const QString& typed) {
    static const QRegularExpression re(QStringLiteral("^\\s*(\\d{1,2})\\s*[:.,]\\s*(\\d{2})\\s*$"));
    const auto m = re.match(typed);
    if (!m.hasMatch()) return std::nullopt;
    const int h = m.captured(1).toInt();
    const int min = m.captured(2).toInt();
    // The pattern caps hours at two digits but not at 23, so the range is checked here; e.g.
    // "9.05" becomes "09:05", while "24:00" is refused.
    if (h > 23 || min > 59) return std::nullopt;
    return QStringLiteral("%1:%2").arg(h, 2, 10, QLatin1Char('0')).arg(min, 2, 10, QLatin1Char('0'));
}

}  // namespace morvane
