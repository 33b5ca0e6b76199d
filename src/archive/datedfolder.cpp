/*
 * Turns a day into its yyyyMMdd folder name and back, refusing any name that is not exactly eight
 * ASCII digits, and joins that name under a backup root.
 */
#include "archive/datedfolder.h"

namespace morvane {

namespace {
const QString kFormat = QStringLiteral("yyyyMMdd");
}

QString datedFolderName(const QDate& date) {
    return date.toString(kFormat);
}

QDate datedFolderDate(const QString& name) {
    if (name.size() != 8) return {};
    for (const QChar c : name)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return {};
    return QDate::fromString(name, kFormat);
}

QString datedFolder(const QString& backupRoot, const QDate& date) {
    QString root = backupRoot;
    // A root ending in a backslash keeps backslashes; any other root gets '/', and an empty root
    // gives just "yyyyMMdd/".
    const QChar sep = root.endsWith(QLatin1Char('\\')) ? QLatin1Char('\\') : QLatin1Char('/');
    if (!root.isEmpty() && !root.endsWith(QLatin1Char('/')) && !root.endsWith(QLatin1Char('\\')))
        root += sep;
    return root + datedFolderName(date) + sep;
}

}  // namespace morvane
