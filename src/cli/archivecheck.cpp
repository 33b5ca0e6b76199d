/*
 * Checks the archives of a backup root against their manifests. checkArchives walks the root's
 * subfolders in name order and keeps only those whose name reads as a date. It reads each folder's
 * manifest, and a missing or unreadable manifest becomes one finding for that folder. For a
 * manifest that was read, each listed entry goes through checkOne, which opens the file without
 * following links and compares its size and then its SHA-256 with the manifest's. Each finding
 * goes to the caller at once.
 */
#include "cli/archivecheck.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "archive/datedfolder.h"
#include "archive/manifest.h"
#include "platform/untrustedfile.h"

namespace morvane::cli {

namespace {

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Any other subfolder, and every plain file, is passed over without a finding.
bool isDatedFolder(const QFileInfo& info) {
    const QString name = info.fileName();
    return info.isDir() && datedFolderDate(name).isValid();
}

ArchiveFinding checkOne(const QString& folder, const ManifestEntry& e) {
    using K = ArchiveFinding::Kind;
    const QString path = QDir(folder).filePath(e.archive);
    // The server's account may write the folder: a link or a FIFO under an
    // archive's name is reported, never followed or waited on.
    platform::UntrustedFile f = platform::openUntrusted(path);
    if (f.outcome == platform::UntrustedFile::Outcome::Missing)
        return {K::Missing, native(path), QStringLiteral("dosya yok")};
    if (f.outcome == platform::UntrustedFile::Outcome::Refused)
        return {K::Unreadable, native(path), f.error};
    // The size is compared first, so a file of the wrong size is called Damaged without being
    // read.
    if (f.size != e.size)
        return {K::Damaged, native(path),
                QStringLiteral("boyutu %1 bayt, içerik dosyasında %2 bayt").arg(f.size).arg(e.size)};
    QCryptographicHash sha(QCryptographicHash::Sha256);
    // A read error during hashing counts as Unreadable, not Damaged: the digest of a partly read
    // file says nothing about its content.
    if (!sha.addData(f.file.get()) || f.file->error() != QFileDevice::NoError)
        return {K::Unreadable, native(path), f.file->errorString()};
    if (sha.result() != e.sha256)
        return {K::Damaged, native(path), QStringLiteral("SHA-256 içerik dosyasındakiyle aynı değil")};
    return {K::Good, native(path), {}};
}

}  // namespace

void checkArchives(const QString& root, const std::function<void(const ArchiveFinding&)>& report) {
    using K = ArchiveFinding::Kind;
    const QDir dir(root);
    if (!dir.exists()) {
        report({K::Missing, native(root), QStringLiteral("yedek klasörü yok")});
        return;
    }
    for (const QFileInfo& info :
         dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
        if (!isDatedFolder(info)) continue;
        const QString folder = info.filePath();
        const QString manifestPath = native(QDir(folder).filePath(manifestFileName()));
        const Manifest m = readManifest(folder);
        switch (m.state) {
            case Manifest::State::Missing:
                report({K::NoManifest, native(folder), QStringLiteral("içerik dosyası yok")});
                // Inside the switch, continue moves on to the next folder.
                continue;
            case Manifest::State::Unreadable:
                report({K::BadManifest, manifestPath, m.error});
                continue;
            case Manifest::State::Read:
                break;
        }
        // Bad manifest lines are reported, and the entries that could be read are still checked.
        for (const QString& p : m.problems) report({K::BadManifest, manifestPath, p});
        for (const ManifestEntry& e : m.entries) {
            ArchiveFinding f = checkOne(folder, e);
            // Only database entries carry their source name; an extra file's finding keeps
            // database empty.
            if (e.kind == ManifestEntry::Kind::Database) f.database = e.source;
            report(f);
        }
    }
}

}  // namespace morvane::cli
