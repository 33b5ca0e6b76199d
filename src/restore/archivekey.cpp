/*
 * Reads identity files and checks an archive's key before a restore uses it. readIdentityFile goes
 * through readPrivateFile and the age parser. listedRecipients pulls public keys from a manifest's
 * encryption field. openArchiveKey opens the archive through openUntrusted and reads at most
 * kHeadBytes. It tries the identities, then the passphrase, on that head, and wipes the head and
 * any plaintext whatever the outcome. When neither key opens it, it picks one reason from three
 * facts: whether the header was well formed but refused, whether it carries an "scrypt" stanza,
 * and which keys were given.
 */
#include "restore/archivekey.h"

#include <openssl/crypto.h>

#include <QDir>

#include "platform/privatefile.h"
#include "platform/untrustedfile.h"
#include "settings/settingsstore.h"

namespace morvane {

namespace {

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// More than any real header (a few hundred bytes a recipient) and less than
// two payload chunks: the header, and the first chunk when the file is small.
constexpr qint64 kHeadBytes = 80 * 1024;

}  // namespace

// readPrivateFile's own refusal, when it gives one, is passed on as it stands. Otherwise the file
// is reported as not found. A parse failure appends the parser's reason. `why` may be null, and
// the result is nullopt on either failure.
std::optional<QList<age::KeyPair>> readIdentityFile(const QString& path, QString* why) {
    QString refusal;
    const std::optional<QByteArray> text = platform::readPrivateFile(path, &refusal);
    if (!text) {
        if (why)
            *why =
                !refusal.isEmpty()
                    ? refusal
                    : QStringLiteral("Gizli anahtar dosyasının yolunu denetleyin: %1 bulunamadı.")
                          .arg(native(path));
        return std::nullopt;
    }
    QString bad;
    auto keys = age::parseIdentityFile(*text, &bad);
    if (!keys && why)
        *why = QStringLiteral(
                   "Arşivi şifreleyen anahtarın gizli anahtar dosyasını verin: %1 bir "
                   "gizli anahtar dosyası değil (%2).")
                   .arg(native(path), bad);
    return keys;
}

// Only a field starting with "age:" (case-sensitive) names keys. Empty parts are skipped and each
// part is trimmed. Any part equal to archivePassphraseWord() is dropped, so "age:X, Y" gives ["X",
// "Y"] and "age:" gives an empty list.
QStringList listedRecipients(const QString& encryption) {
    if (!encryption.startsWith(QLatin1String("age:"))) return {};
    QStringList out;
    for (const QString& r : encryption.mid(4).split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (r.trimmed() != archivePassphraseWord()) out << r.trimmed();
    return out;
}

KeyCheck openArchiveKey(const QString& archive, const ArchiveKey& key, const QString& encryption) {
    KeyCheck k;
    const platform::UntrustedFile f = platform::openUntrusted(archive);
    if (f.outcome != platform::UntrustedFile::Outcome::Opened) {
        k.error = QStringLiteral("Arşiv okunamadı: %1: %2.")
                      .arg(native(archive), f.outcome == platform::UntrustedFile::Outcome::Missing
                                                ? QStringLiteral("dosya bulunamadı")
                                                : f.error);
        return k;
    }
    // Only the head is read, so a short read is normal for a small archive. A read failure shows
    // only through error().
    QByteArray head = f.file->read(kHeadBytes);
    if (f.file->error() != QFileDevice::NoError) {
        k.error =
            QStringLiteral("Arşiv okunamadı: %1: %2.").arg(native(archive), f.file->errorString());
        return k;
    }

    QStringList types;
    bool refused = false;  // well formed, but not for this key
    QString why;
    // Feeds the head to the decryptor. When the header did not end within the head, finish() is
    // called so the decryptor says how the file is cut. `types` and `refused` are overwritten by
    // each attempt, so after a passphrase attempt they describe that one. A file key is kept only
    // when the update succeeded and the header was read.
    auto attempt = [&](std::unique_ptr<age::Decryptor> d) {
        QByteArray plain;
        bool ok = d->update(head.constData(), head.size(), &plain, &why);
        if (ok && !d->headerRead()) ok = d->finish(&plain, &why);  // says how it is cut
        OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        types = d->stanzaTypes();
        refused = d->keyRefused();
        if (ok && d->headerRead()) k.fileKey = d->fileKey();
        return !k.fileKey.isEmpty();
    };
    // Identities go first. The passphrase, which costs an scrypt run, is tried only when no
    // identities were given or when the identity attempt saw an "scrypt" stanza. With no
    // identities, `types` is still empty, which is why that case is allowed on its own.
    if (!key.identities.isEmpty() && attempt(age::Decryptor::withIdentities(key.identities))) {
        k.ok = true;
    } else if (!key.passphrase.isEmpty() &&
               (key.identities.isEmpty() || types.contains("scrypt")) &&
               attempt(age::Decryptor::withPassphrase(key.passphrase))) {
        k.ok = true;
        k.byPassphrase = true;
    }
    OPENSSL_cleanse(head.data(), size_t(head.size()));
    if (k.ok) return k;

    const QString shown = native(archive);
    const bool passphraseFile = types.contains(QStringLiteral("scrypt"));
    const QStringList listed = listedRecipients(encryption);
    const QString forWhom = listed.isEmpty()
                                ? QString()
                                : QStringLiteral(" Arşiv şu açık anahtarlar için şifrelenmiş: %1.")
                                      .arg(listed.join(QStringLiteral(", ")));
    // Not refused means the header itself failed (malformed, unauthenticated or cut), so the
    // decryptor's reason is shown. The other branches handle a refused header: a passphrase file
    // with no passphrase, a wrong passphrase, a key file needed, or the given keys not opening it.
    // The last two also name the manifest's recipients.
    if (!refused) {
        k.error = QStringLiteral("Arşivi sağlam bir kopyasından geri yükleyin: %1 açılamadı: %2")
                      .arg(shown, why);
    } else if (passphraseFile && key.passphrase.isEmpty()) {
        k.error = QStringLiteral(
                      "Arşivin parolasını verin: %1 bir anahtarla değil, parolayla "
                      "şifrelenmiş; gizli anahtar dosyası onu açmaz.")
                      .arg(shown);
    } else if (passphraseFile) {
        k.error =
            QStringLiteral("Arşivin parolasını doğru yazın: verilen parola %1 arşivini açmıyor.")
                .arg(shown);
    } else if (key.identities.isEmpty()) {
        k.error = QStringLiteral(
                      "Arşivi şifreleyen anahtarın gizli anahtar dosyasını verin: %1 "
                      "parolayla değil, bir age anahtarıyla şifrelenmiş.%2")
                      .arg(shown, forWhom);
    } else {
        QStringList given;
        for (const age::KeyPair& p : key.identities) given << p.recipient();
        k.error =
            QStringLiteral(
                "Arşivi şifreleyen anahtarın gizli anahtar dosyasını verin: %1 "
                "dosyasındaki anahtar (%2) %3 arşivini açmıyor.%4")
                .arg(native(key.identityFile), given.join(QStringLiteral(", ")), shown, forWhom);
    }
    return k;
}

}  // namespace morvane
