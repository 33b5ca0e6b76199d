/*
 * Collects the archives a restore can start from. For one folder, the manifest's database entries
 * whose file is a real file come first. Every archive-named file the manifest does not mention is
 * added after them, and the result is ordered by database name. listArchives runs that over each
 * dated, non-link subfolder of a backup root and orders the result newest first. describeArchive
 * builds one entry from the file and its folder's manifest. configuredBackupRoot turns the drive
 * setting into a root path.
 */
#include "restore/archives.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <algorithm>

#include "archive/datedfolder.h"
#include "archive/manifest.h"
#include "platform/drives.h"
#include "platform/traits.h"
#include "restore/statements.h"
#include "settings/settingsstore.h"

namespace morvane {

namespace {

// Where file names ignore case, both sides are case-folded, so a manifest's "Db.z" matches "db.z"
// on disk.
QString nameKey(const QString& name) {
    return platform::fileNameCase() == Qt::CaseInsensitive ? name.toCaseFolded() : name;
}

// "<name>.z", or "<name>.z.age" when encrypted.
bool isArchiveName(const QString& name) {
    // The database part must be non-empty and shorter than the whole name. A name that yields
    // nothing, or yields itself whole, is not an archive.
    const QString database = databaseFromArchiveName(name);
    return !database.isEmpty() && database.size() < name.size();
}

bool isEncryptedName(const QString& name) {
    return name.endsWith(QLatin1String(".z.age"), Qt::CaseInsensitive);
}

// Only what the file itself tells. The folder date comes from the parent folder's name, as
// datedFolderDate reads it.
ArchiveChoice fromFile(const QFileInfo& file) {
    ArchiveChoice a;
    a.path = file.absoluteFilePath();
    a.database = databaseFromArchiveName(a.path);
    a.folderDate = datedFolderDate(file.absoluteDir().dirName());
    a.written = file.lastModified();
    a.size = file.size();
    a.encrypted = isEncryptedName(file.fileName());
    return a;
}

// Manifest values replace the file's, with three limits. The source renames only database entries,
// the time is taken only when valid, and `encrypted` stays true once the file name says so.
void fillFromEntry(ArchiveChoice* a, const ManifestEntry& e) {
    a->listed = true;
    a->extraFile = e.kind == ManifestEntry::Kind::File;
    if (!a->extraFile && !e.source.isEmpty()) a->database = e.source;
    a->server = e.server;
    if (e.written.isValid()) a->written = e.written;
    a->listedSize = e.size;
    a->sha256 = e.sha256;
    a->rawSize = e.rawSize;
    a->encryption = e.encryption;
    a->encrypted = a->encrypted || !e.encryption.isEmpty();
}

}  // namespace

QList<ArchiveChoice> listFolderArchives(const QString& folder) {
    QList<ArchiveChoice> out;
    const QDir dir(folder);
    const Manifest manifest = readManifest(dir.path());
    QSet<QString> listed;
    for (const ManifestEntry& e : manifest.entries) {
        // Every listed name is recorded, including extra-file entries and entries whose file is
        // gone. This keeps the second pass from offering them as unlisted archives.
        listed.insert(nameKey(e.archive));
        if (e.kind != ManifestEntry::Kind::Database) continue;
        // The server's account may write the folder: a link there is not followed.
        const QFileInfo file(dir.filePath(e.archive));
        if (file.isSymLink() || !file.isFile()) continue;
        ArchiveChoice a = fromFile(file);
        fillFromEntry(&a, e);
        out.push_back(a);
    }
    // What the manifest does not list (or every archive, without one).
    for (const QFileInfo& file : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name))
        if (isArchiveName(file.fileName()) && !listed.contains(nameKey(file.fileName())))
            out.push_back(fromFile(file));
    // A stable sort keeps archives of the same database in the order they were added: manifest
    // order, then directory-name order.
    std::stable_sort(out.begin(), out.end(), [](const ArchiveChoice& a, const ArchiveChoice& b) {
        return a.database.localeAwareCompare(b.database) < 0;
    });
    return out;
}

QList<ArchiveChoice> listArchives(const QString& backupRoot) {
    QList<ArchiveChoice> out;
    const QFileInfoList folders =
        QDir(backupRoot).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& folder : folders) {
        if (folder.isSymLink() || !datedFolderDate(folder.fileName()).isValid()) continue;
        out << listFolderArchives(folder.absoluteFilePath());
    }
    // Ordered by folder date, newest first. Ties go to the newest written time, then to the
    // database name.
    std::stable_sort(out.begin(), out.end(), [](const ArchiveChoice& a, const ArchiveChoice& b) {
        if (a.folderDate != b.folderDate) return a.folderDate > b.folderDate;
        if (a.written != b.written) return a.written > b.written;
        return a.database.localeAwareCompare(b.database) < 0;
    });
    return out;
}

ArchiveChoice describeArchive(const QString& path) {
    const QFileInfo file(path);
    ArchiveChoice a = fromFile(file);
    const Manifest manifest = readManifest(file.absolutePath());
    for (const ManifestEntry& e : manifest.entries)
        if (nameKey(e.archive) == nameKey(file.fileName())) fillFromEntry(&a, e);
    return a;
}

QString configuredBackupRoot() {
    // With no drive set, the default drive is used. A set drive that is not attached now still
    // gives its root through absentDrive, so the path stays where the settings point.
    const QString text = SettingsStore().text(ayarkey::HedefSurucu);
    if (text.isEmpty()) return backupRoot(defaultDrive());
    const QList<Drive> drives = availableDrives();
    if (const Drive* d = findDrive(drives, text)) return backupRoot(*d);
    return backupRoot(absentDrive(text));
}

}  // namespace morvane
