#include "common/texts.h"

#include <QLocale>

namespace morvane {

QString generalDateTime(const QDateTime& t) {
    if (t.time() == QTime(0, 0)) return t.toString(QStringLiteral("dd.MM.yyyy"));
    return t.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

QDateTime parseGeneralDateTime(const QString& text) {
    const QString s = text.trimmed();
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

}  // namespace morvane
