/*
 * Lists where backups may go and decides whether a stored target can be used. availableDrives
 * builds the list per platform. storedDrive turns a stored choice that is not in the list into a
 * folder entry or an absent drive. backupRoot gives the backup folder under a drive. driveProblem
 * checks before a run that the root exists and that a drive missing at start-up is now a mount of
 * its own. findDrive matches entries by their shown text.
 */
#include "platform/drives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include "common/paths.h"

namespace morvane {

#ifdef Q_OS_WIN
QList<Drive> availableDrives() {
    QList<Drive> out;
    for (const QStorageInfo& s : QStorageInfo::mountedVolumes()) {
        if (!s.isValid() || !s.isReady()) continue;
        const QString root = s.rootPath();  // "C:/"
        // A root of "C:/" named SISTEM gives the text "c: [SISTEM]" and the root "C:\".
        const QString letter = root.left(2).toLower();
        const QString label = s.name();
        out.push_back({label.isEmpty() ? letter : letter + QStringLiteral(" [") + label + QLatin1Char(']'),
                       root.left(2).toUpper() + QLatin1Char('\\')});
    }
    return out;
}

Drive defaultDrive() {
    // Matches the drive letter of the current folder, for example "D:". Otherwise the first listed
    // volume is used, or C: when none are listed.
    const QString cur = QDir::currentPath().left(2).toUpper();
    for (const Drive& d : availableDrives())
        if (d.root.startsWith(cur)) return d;
    const auto all = availableDrives();
    return all.isEmpty() ? Drive{QStringLiteral("c:"), QStringLiteral("C:\\")} : all.first();
}

QString backupRoot(const Drive& d) {
    // A folder's root is its own path; a drive's root is rebuilt from the first two characters of
    // its text, which hold the drive letter.
    if (d.folder)
        return QDir::toNativeSeparators(withTrailingSlash(d.root)) + QStringLiteral("MorvaneBackup\\");
    return d.text.left(2).toUpper() + QStringLiteral("\\MorvaneBackup\\");
}
#else
QList<Drive> availableDrives() {
    QList<Drive> out;
    const QString home = QDir::homePath();
    // The home folder comes first, so it is listed even when no mounted volume has it as its root.
    out.push_back({home, home});
    for (const QStorageInfo& s : QStorageInfo::mountedVolumes()) {
        if (!s.isValid() || !s.isReady() || s.isReadOnly()) continue;
        const QString root = s.rootPath();
        // Pseudo file systems are not places to keep backups.
        const QByteArray type = s.fileSystemType();
        if (type == "proc" || type == "sysfs" || type == "devtmpfs" || type == "cgroup2" ||
            type == "tmpfs")
            continue;
        if (root.startsWith(QLatin1String("/proc")) || root.startsWith(QLatin1String("/sys")) ||
            root.startsWith(QLatin1String("/dev")) || root.startsWith(QLatin1String("/run")))
            continue;
        // A volume the user cannot write to is left out, like read-only, pseudo and system ones.
        if (!QFileInfo(root).isWritable()) continue;
        const QString label = s.name().isEmpty() ? s.displayName() : s.name();
        // With no label, or a label equal to the root, the text is the root alone; otherwise, for
        // example, "/media/disk [USB]".
        const QString text = (label.isEmpty() || label == root)
                                 ? root
                                 : root + QStringLiteral(" [") + label + QLatin1Char(']');
        bool dup = false;
        // A root that is already listed, such as a file system mounted at the home folder, is not
        // listed again; the first entry stays.
        for (const Drive& d : out) dup = dup || d.root == root;
        if (!dup) out.push_back({text, root});
    }
    return out;
}

Drive defaultDrive() {
    const QString home = QDir::homePath();
    return {home, home};
}

QString backupRoot(const Drive& d) {
    // "/media/disk" gives "/media/disk/MorvaneBackup/".
    return withTrailingSlash(d.root) + QStringLiteral("MorvaneBackup/");
}
#endif

Drive folderDrive(const QString& path) {
    Drive d;
    // The text uses native separators for display, while the root keeps Qt's forward slashes.
    // present reflects whether the folder exists now.
    d.text = QDir::toNativeSeparators(QDir::cleanPath(path));
    d.root = QDir::cleanPath(path);
    d.folder = true;
    d.present = QFileInfo(path).isDir();
    return d;
}

Drive absentDrive(const QString& text) {
    Drive d;
    d.text = text;
    d.present = false;
#ifdef Q_OS_WIN
    // The drive letter is taken from the text, as availableDrives writes it.
    d.root = text.left(2).toUpper() + QLatin1Char('\\');
#else
    // "<root> [label]" or the root alone.
    const qsizetype label = text.indexOf(QLatin1String(" ["));
    // "/media/disk [USB]" gives "/media/disk". A text that begins with " [" (index 0) keeps the
    // whole text as its root.
    d.root = label > 0 ? text.left(label) : text;
#endif
    return d;
}

QString driveProblem(const QString& root, bool wasAbsent) {
    const QString shown = QDir::toNativeSeparators(root);
    // The root must exist as a directory at all.
    if (!QFileInfo(root).isDir())
        return QStringLiteral("Hedef sürücü bulunamadı: %1 (takılı değil ya da kaldırılmış).")
            .arg(shown);
    // For a drive missing at start-up, the directory may be an empty mount point. QStorageInfo
    // reports the file system that holds the directory; unless that file system's root is this
    // very path, the path is only a folder on the disk below.
    if (wasAbsent) {
        const QStorageInfo s(root);
        const QString mounted = QDir::cleanPath(QDir::fromNativeSeparators(s.rootPath()));
        if (!s.isValid() || !s.isReady() ||
            mounted != QDir::cleanPath(QDir::fromNativeSeparators(root)))
            return QStringLiteral("Hedef sürücü takılı değil: %1 boş bir bağlama noktası; yedek "
                                  "alttaki diske yazılmadı.")
                .arg(shown);
    }
    return {};
}

namespace {
// Where disks get mounted: a folder there is the empty mount point of a disk
// that is not there, never a target of its own.
bool mountPointByConfig(const QString& path) {
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    return false;
#else
    // Paths under the usual removable-media folders count without reading fstab.
    const QString clean = QDir::cleanPath(path);
    for (const char* place : {"/mnt/", "/media/", "/run/media/"})
        if (clean.startsWith(QLatin1String(place))) return true;
    QFile fstab(QStringLiteral("/etc/fstab"));
    // An fstab that cannot be read counts as "not a mount point".
    if (!fstab.open(QIODevice::ReadOnly)) return false;
    while (!fstab.atEnd()) {
        // simplified() turns the fstab whitespace into single spaces; the second field is the
        // mount point, in which fstab writes a space as \040.
        const QList<QByteArray> f = fstab.readLine().simplified().split(' ');
        if (f.size() >= 2 && !f[0].startsWith('#') &&
            QDir::cleanPath(QString::fromLocal8Bit(f[1]).replace(QStringLiteral("\\040"), QStringLiteral(" "))) == clean)
            return true;
    }
    return false;
#endif
}
}  // namespace

Drive storedDrive(const QString& text) {
    const Drive folder = folderDrive(text);
    // A stored text becomes a folder only if it exists now, is absolute, and is not a mount
    // location. An existing "/media/disk" therefore still becomes an absent drive, because it may
    // be an empty mount point.
    if (folder.present && QDir::isAbsolutePath(text) && !mountPointByConfig(text)) return folder;
    return absentDrive(text);
}

const Drive* findDrive(const QList<Drive>& drives, const QString& text) {
    // Exact text comparison; the first match wins. The pointer refers into `drives` and is valid
    // only while that list is unchanged.
    for (const Drive& d : drives)
        if (d.text == text) return &d;
    return nullptr;
}

}  // namespace morvane
