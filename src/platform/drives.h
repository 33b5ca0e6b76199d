#pragma once

#include <QList>
#include <QString>

namespace morvane {

// One entry of the target-drive list. On Windows `text` is what the drive
// list shows ("c: [SISTEM]") and `root` is "C:\"; elsewhere the entries are
// the mounted, writable file systems and the user's home folder.
struct Drive {
    QString text;
    QString root;
};

QList<Drive> availableDrives();

// The drive the program starts on (Windows: the current drive; elsewhere the home folder).
Drive defaultDrive();

// YedekKoku for a drive: "C:\MorvaneBackup\" on Windows, "<root>/MorvaneBackup/" elsewhere.
QString backupRoot(const Drive& d);

// The drive whose stored text equals `text`, if it is present now.
const Drive* findDrive(const QList<Drive>& drives, const QString& text);

}  // namespace morvane
