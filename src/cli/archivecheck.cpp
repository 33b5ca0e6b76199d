#include "cli/archivecheck.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "backup/manifest.h"

namespace morvane::cli {

namespace {

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

bool isDatedFolder(const QFileInfo& info) {
    const QString name = info.fileName();
    return info.isDir() && name.size() == 8 &&
           QDate::fromString(name, QStringLiteral("yyyyMMdd")).isValid();
}

ArchiveFinding checkOne(const QString& folder, const ManifestEntry& e) {
    using K = ArchiveFinding::Kind;
    const QString path = QDir(folder).filePath(e.archive);
    const QFileInfo info(path);
    if (!info.exists()) return {K::Missing, native(path), QStringLiteral("dosya yok")};
    if (info.size() != e.size)
        return {K::Damaged, native(path),
                QStringLiteral("boyutu %1 bayt, içerik dosyasında %2 bayt").arg(info.size()).arg(e.size)};
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {K::Unreadable, native(path), f.errorString()};
    QCryptographicHash sha(QCryptographicHash::Sha256);
    if (!sha.addData(&f) || f.error() != QFileDevice::NoError)
        return {K::Unreadable, native(path), f.errorString()};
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
                continue;
            case Manifest::State::Unreadable:
                report({K::BadManifest, manifestPath, m.error});
                continue;
            case Manifest::State::Read:
                break;
        }
        for (const QString& p : m.problems) report({K::BadManifest, manifestPath, p});
        for (const ManifestEntry& e : m.entries) report(checkOne(folder, e));
    }
}

}  // namespace morvane::cli
