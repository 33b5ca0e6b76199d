#include "common/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace morvane {
namespace {
QString overrideFolder;

bool reallyWritable(const QString& dir) {
    // isWritable() answers from the mode bits; a probe file tells the truth on
    // read-only mounts and under ACLs.
    QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".morvane-probe-XXXXXX")));
    return probe.open();
}
}  // namespace

QString withTrailingSlash(const QString& folder) {
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))
        return folder;
    return folder + QLatin1Char('/');
}

QString executableFolder() {
    return withTrailingSlash(QCoreApplication::applicationDirPath());
}

QString programFolder() {
    if (!overrideFolder.isEmpty()) return withTrailingSlash(overrideFolder);
    const QString env = qEnvironmentVariable("MORVANE_PROGRAM_DIR");
    if (!env.isEmpty()) {
        QDir().mkpath(env);
        return withTrailingSlash(QDir(env).absolutePath());
    }
    static const QString chosen = [] {
        const QString own = QCoreApplication::applicationDirPath();
        // An installed program (its desktop entry beside the bin folder) keeps
        // its files per user even where the install is writable, as for root.
        const bool installed =
            QFileInfo::exists(own + QStringLiteral("/../share/applications/morvane-backup.desktop"));
        if (!installed && !own.isEmpty() && reallyWritable(own)) return withTrailingSlash(own);
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QDir().mkpath(data);
        return withTrailingSlash(data);
    }();
    return chosen;
}

QString userDataFolder() {
    return withTrailingSlash(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

void setProgramFolder(const QString& folder) { overrideFolder = folder; }

void setProgramIdentity() {
    QCoreApplication::setOrganizationName(QStringLiteral("Morvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Morvane Backup"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MORVANE_VERSION_STRING));
}

}  // namespace morvane
