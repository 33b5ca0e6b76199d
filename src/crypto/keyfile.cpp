/*
 * Makes a fresh key pair and writes its identity text to a file that must not exist yet, readable
 * by the owner only. createIdentityFile runs newKeyPair, renders the text with identityFileText
 * and hands it to writeNewKeyFile; whichever step fails fills the error, and nothing is returned.
 */
#include "crypto/keyfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace morvane::age {

bool writeNewKeyFile(const QString& file, const QByteArray& text, QString* error) {
    QFile f(file);
    // Created with its final permissions: the secret is never readable by
    // others, not even for a moment; NewOnly neither replaces a file nor
    // follows a link planted at the name.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        // An existing file or a link at the name gets its own message asking for another name; any
        // other open failure quotes the system's reason.
        if (error)
            *error = QFileInfo::exists(file) || QFileInfo(file).isSymLink()
                         ? QStringLiteral(
                               "%1 zaten var; var olan bir anahtar dosyasının üzerine "
                               "yazılmaz. Başka bir dosya adı verin.")
                               .arg(QDir::toNativeSeparators(file))
                         : QStringLiteral("%1 yazılamadı: %2")
                               .arg(QDir::toNativeSeparators(file), f.errorString());
        return false;
    }
    // A partly written file is removed, so a retry under the same name is not refused as existing;
    // the reason is read before close() and remove() run.
    if (f.write(text) != text.size() || !f.flush()) {
        const QString why = f.errorString();
        f.close();
        f.remove();
        if (error)
            *error = QStringLiteral("%1 yazılamadı: %2").arg(QDir::toNativeSeparators(file), why);
        return false;
    }
    return true;
}

std::optional<KeyPair> createIdentityFile(const QString& file, const QDateTime& created,
                                          QString* error) {
    const auto pair = newKeyPair(error);
    if (!pair || !writeNewKeyFile(file, identityFileText(*pair, created), error))
        return std::nullopt;
    return pair;
}

QString keepKeyAwayAdvice(const QString& file) {
    // The path is made absolute, so the advice names the file whatever the current directory was.
    return QStringLiteral(
               "Gizli anahtar %1 dosyasına yazıldı (yalnızca sizin okuyabileceğiniz biçimde). Bu "
               "dosyayı bu makineden uzakta saklayın (bir USB bellekte, kasada): arşivleri "
               "yalnızca "
               "o açar, kaybolursa şifreli arşivler açılamaz.")
        .arg(QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath()));
}

}  // namespace morvane::age
