#pragma once

#include <QDate>
#include <QString>

namespace morvane {

// The dated folder under the backup root, "yyyymmdd": one rule for the run
// that makes it, the retention that removes it, the checks and the restore
// program that look into it, and the window that shows it.

// The folder's name for a day.
QString datedFolderName(const QDate& date);

// The day a folder's name stands for: only eight ASCII digits naming a real
// day (QDate::fromString alone would take other digits too); invalid otherwise.
QDate datedFolderDate(const QString& name);

// root + yyyymmdd + separator, the separator the root's own (a root without
// one gets '/').
QString datedFolder(const QString& backupRoot, const QDate& date);

}  // namespace morvane
