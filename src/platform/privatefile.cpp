#include "platform/privatefile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include "platform/durable.h"

namespace morvane::platform {

namespace {
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
}

bool writePrivateFile(const QString& path, const QByteArray& data, QString* error) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        if (!QDir().mkpath(folder)) {
            if (error) *error = QStringLiteral("%1 klasörü oluşturulamadı").arg(folder);
            return false;
        }
#ifndef Q_OS_WIN
        QFile::setPermissions(folder, kOwnerOnly | QFileDevice::ExeOwner);
#endif
    }
    QSaveFile f(path);
    f.setDirectWriteFallback(false);
    bool ok = f.open(QIODevice::WriteOnly);
#ifndef Q_OS_WIN
    ok = ok && f.setPermissions(kOwnerOnly);
#endif
    ok = ok && f.write(data) == data.size() && syncToDisk(f) && f.commit();
    if (!ok) {
        if (error) *error = f.errorString();
        f.cancelWriting();
    }
    return ok;
}

bool isPrivateFile(const QString& path) {
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    return true;
#else
    const QFileDevice::Permissions p = QFileInfo(path).permissions();
    return !(p & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                  QFileDevice::WriteOther));
#endif
}

}  // namespace morvane::platform
