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
    // False for a drive the settings name that was not there at start-up (an
    // unplugged disk, a mount that comes later): kept as the choice, and a
    // run uses it only once it really is there.
    bool present = true;
    // A folder the user chose rather than a drive (or mount): its own path
    // is the root the backups go under.
    bool folder = false;
};

QList<Drive> availableDrives();

// The drive the program starts on (Windows: the current drive; elsewhere the home folder).
Drive defaultDrive();

// YedekKoku for a drive: "C:\MorvaneBackup\" on Windows, "<root>/MorvaneBackup/" elsewhere.
QString backupRoot(const Drive& d);

// The drive whose stored text equals `text`, if it is present now.
const Drive* findDrive(const QList<Drive>& drives, const QString& text);

// A folder of the user's choice as an entry of the list: its text is its path.
Drive folderDrive(const QString& path);

// A drive known only by its stored text (its root read back from the text),
// marked not present.
Drive absentDrive(const QString& text);

// The entry for a stored target that is not among the drives now: a folder
// of the user's choice when it is one (and not a place where a disk is
// mounted: /etc/fstab names it, or it lies under /mnt, /media or
// /run/media), otherwise a drive that is not there.
Drive storedDrive(const QString& text);

// Why a run cannot write under `root` now, in the user's words; empty when
// it can. A drive that was not there at start-up must by now be a mounted
// file system of its own: a backup never goes onto the disk underneath an
// empty mount point.
QString driveProblem(const QString& root, bool wasAbsent);

}  // namespace morvane
