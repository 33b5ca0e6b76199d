/*
 * Keeps small secrets in files only their user can read. Writing goes through replaceFile with
 * private rights, after creating a missing folder. Reading goes through readUntrusted with a 1 MiB
 * cap, and the bytes come back only when the file opened, belongs to the user and no one else may
 * read it. Every other case returns nothing, and the reason text is filled in where there is one.
 */
#include "platform/privatefile.h"

#include <QDir>
#include <QFileInfo>

#include "platform/untrustedfile.h"

namespace morvane::platform {

namespace {
// A password or a few server sections; nothing private of ours is larger.
constexpr qint64 kMaxPrivateBytes = 1024 * 1024;
}  // namespace

bool writePrivateFile(const QString& path, const QByteArray& data, QString* error) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        if (!QDir().mkpath(folder)) {
            if (error) *error = QStringLiteral("%1 klasörü oluşturulamadı").arg(folder);
            return false;
        }
#ifndef Q_OS_WIN
        // Only a folder created by this call is set to 0700. An existing folder keeps its rights.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner);
#endif
    }
    return replaceFile(
        path, FileRights::Private,
        [&data](QFileDevice& f) { return f.write(data) == data.size(); }, error);
}

std::optional<QByteArray> readPrivateFile(const QString& path, QString* refusal) {
    const QString shown = QDir::toNativeSeparators(path);
    const UntrustedRead r = readUntrusted(path, kMaxPrivateBytes);
    switch (r.outcome) {
        case UntrustedFile::Outcome::Missing:
            // No file is not a refusal: `refusal` keeps whatever the caller put there.
            return std::nullopt;
        case UntrustedFile::Outcome::Refused:
            if (refusal) *refusal = QStringLiteral("%1 kullanılmadı: %2.").arg(shown, r.error);
            return std::nullopt;
        case UntrustedFile::Outcome::Opened:
            break;
    }
    // Ownership is checked before readability. A file of another user's gets the delete-or-rewrite
    // advice even when others may also read it.
    if (!r.ownedByUs) {
        if (refusal)
            *refusal = QStringLiteral("%1 dosyasını silin ya da kendi adınıza yeniden yazın: "
                                      "dosya sizin değil, başka bir kullanıcının; içindeki "
                                      "kullanılmadı.")
                           .arg(shown);
        return std::nullopt;
    }
    if (r.othersMayRead) {
        if (refusal)
            *refusal = QStringLiteral("\"chmod 600 '%1'\" komutuyla dosyayı yalnızca sizin "
                                      "okuyabileceğiniz hale getirin: başkaları da okuyabildiği "
                                      "için içindeki kullanılmadı.")
                           .arg(shown);
        return std::nullopt;
    }
    return r.data;
}

}  // namespace morvane::platform
