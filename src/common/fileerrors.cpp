/*
 * Turns a failed read or write into a short Turkish reason. It inspects the file system around the
 * path, checks the possible causes in a fixed order, and appends the device's own error text when
 * no specific cause fits.
 */
#include "common/fileerrors.h"

#include <QFileDevice>
#include <QFileInfo>
#include <QStorageInfo>

namespace morvane {

namespace {
QString withSystemWords(const QString& what, const QFileDevice& file) {
    const QString system = file.errorString();
    return system.isEmpty() ? what : what + QStringLiteral(" (") + system + QLatin1Char(')');
}
}  // namespace

// The checks run from the broadest cause to the narrowest, so a missing path is reported as
// missing rather than as unreadable.
QString readProblem(const QString& path, const QFileDevice& file) {
    const QFileInfo info(path);
    if (!info.exists()) return QStringLiteral("dosya bulunamadı");
    if (info.isDir()) return QStringLiteral("bir klasör, dosya değil");
    if (!info.isFile()) return QStringLiteral("bir dosya değil");
    if (!info.isReadable()) return QStringLiteral("dosyayı okuma izni yok");
    return withSystemWords(QStringLiteral("dosya okunamadı"), file);
}

QString writeProblem(const QString& path, const QFileDevice& file) {
    const QStorageInfo disk(QFileInfo(path).absolutePath());
    // A full disk is tested first: Qt's ResourceError and zero bytes left on the volume of the
    // target's folder both count.
    if (file.error() == QFileDevice::ResourceError ||
        (disk.isValid() && disk.bytesAvailable() == 0))
        return QStringLiteral("diskte yer kalmadı");
    const QFileInfo folder(QFileInfo(path).absolutePath());
    if (!folder.exists()) return QStringLiteral("klasör bulunamadı");
    if (!folder.isDir()) return QStringLiteral("klasör yerinde bir dosya var");
    if (file.error() == QFileDevice::OpenError && !folder.isWritable())
        return QStringLiteral("klasöre yazma izni yok");
    if (file.error() == QFileDevice::PermissionsError)
        return withSystemWords(QStringLiteral("yazma izni yok"), file);
    return withSystemWords(QStringLiteral("yazılamadı"), file);
}

}  // namespace morvane
