/*
 * Reads and writes the named secrets through a credential store, with a private file under the
 * per-user data folder as the fallback. A read asks the store and also starts a time-out.
 * Whichever of the two comes first reads the private file and builds the result, and a non-empty
 * file wins over the store. A write tries the store first. On failure, or when there is no store,
 * it writes the file. On success it either deletes the file or, for unattended runs, rewrites it.
 * Every callback is dropped once the keeper is deleted.
 */
#include "settings/secretkeeper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <memory>

#include "common/paths.h"
#include "platform/privatefile.h"
#include "settings/credentialstore.h"
#include "settings/passwordkeeper.h"

namespace morvane {

namespace {

// Paths shown in messages use the platform's separators, so on Windows they read with backslashes.
QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

}  // namespace

// The file name is the store key itself, so the secret "s3" lives in "gizli-s3"; no separator is
// added between the folder and the key.
QString SecretKeeper::fallbackFile(const QString& name) {
    return userDataFolder() + storeKey(name);
}

// Any other name falls to the last line, which quotes the name itself, so an unknown name still
// gets a readable label.
QString SecretKeeper::description(const QString& name) {
    if (name == archivePassphrase()) return QStringLiteral("Arşiv parolası");
    if (name == s3SecretKey()) return QStringLiteral("S3 gizli erişim anahtarı");
    if (name == sftpPassword()) return QStringLiteral("SFTP sunucusunun şifresi");
    if (name == mailPassword()) return QStringLiteral("E-posta sunucusunun şifresi");
    return QStringLiteral("\"%1\" gizli bilgisi").arg(name);
}

SecretKeeper::SecretKeeper(CredentialStore* store, QObject* parent)
    : QObject(parent), store_(store) {}

void SecretKeeper::read(const QString& name, std::function<void(const Found&)> done) {
    // The store's answer and the time-out race: the first one counts.
    auto answered = std::make_shared<bool>(false);
    QPointer<SecretKeeper> self(this);
    // finish acts at most once, because the exchange sets the shared flag and whichever comes
    // second, the store's answer or the time-out, returns at once. The file is read only at that
    // moment, so a file written while the store was slow is still seen.
    auto finish = [self, answered, name, done = std::move(done)](bool fromStore,
                                                                 const QString& stored) {
        if (!self || std::exchange(*answered, true)) return;
        Found f;
        const std::optional<QByteArray> file =
            platform::readPrivateFile(fallbackFile(name), &f.refusal);
        // A non-empty file is preferred over the store's answer. An empty file or an empty store
        // answer counts as nothing and leaves secret unset, while refusal may still explain why a
        // file was not used.
        if (file && !file->isEmpty())
            f.secret = QString::fromUtf8(*file);
        else if (fromStore && !stored.isEmpty())
            f.secret = stored;
        done(f);
    };
    if (!store_) {
        // Deferred through the event loop, so done never runs inside read() itself, even with no
        // store.
        QTimer::singleShot(0, this, [finish] { finish(false, {}); });
        return;
    }
    store_->read(storeKey(name), [finish](CredentialStore::Result r, const QString& secret) {
        finish(r == CredentialStore::Result::Ok, secret);
    });
    // The timer is tied to this keeper, so deleting the keeper cancels it. A store that answers
    // after the 8000 ms finds the flag set and is ignored.
    QTimer::singleShot(PasswordKeeper::kReadTimeoutMs, this, [finish] { finish(false, {}); });
}

void SecretKeeper::write(const QString& name, const QString& secret,
                         std::function<void(const Kept&)> done) {
    QPointer<SecretKeeper> self(this);
    const QString file = fallbackFile(name);
    const QString what = description(name);
    auto toFile = [file, secret](QString* why) {
        return platform::writePrivateFile(file, secret.toUtf8(), why);
    };
    // Used both when there is no store and after the store refuses. Here ok reflects only the file
    // write, and the message names either the file or the folder to check.
    auto withoutStore = [file, what, toFile]() {
        Kept k;
        QString why;
        k.ok = toFile(&why);
        k.message = k.ok ? QStringLiteral(
                               "Bu bilgisayarda kullanılabilir bir anahtar deposu yok. %1, "
                               "yalnızca sizin okuyabileceğiniz %2 dosyasında saklandı.")
                               .arg(what, native(file))
                         : QStringLiteral(
                               "Anahtar deposunun açık ya da %1 klasörünün yazılabilir "
                               "olduğunu denetleyin: %2 saklanamadı (%3).")
                               .arg(native(QFileInfo(file).absolutePath()), what.toLower(), why);
        return k;
    };
    if (!store_) {
        // self drops the call if the keeper was deleted before the deferred call runs.
        QTimer::singleShot(0, this, [self, done, withoutStore] {
            if (self) done(withoutStore());
        });
        return;
    }
    store_->write(storeKey(name), secret,
                  [self, done, withoutStore, toFile, file, what, name](CredentialStore::Result r) {
                      if (!self) return;
                      // Any result other than Ok falls back to the file alone, so the secret is
                      // still kept when the store is locked or missing.
                      if (r != CredentialStore::Result::Ok) {
                          done(withoutStore());
                          return;
                      }
                      Kept k;
                      k.ok = true;
                      k.message = QStringLiteral(
                                      "%1 işletim sisteminin anahtar deposunda "
                                      "saklandı (\"%2\", %3).")
                                      .arg(what, PasswordKeeper::serviceName(), storeKey(name));
                      // With someone logged in the file is removed, because read() would otherwise
                      // prefer a stale file over the store. When the run is unattended, the file
                      // copy is rewritten instead. If that rewrite fails, ok turns false even
                      // though the store holds the secret.
                      if (!PasswordKeeper::unattended()) {
                          // The store has it: no copy stays in a file.
                          QFile::remove(file);
                      } else if (QString why; toFile(&why)) {
                          k.message += QStringLiteral(
                                           " Oturum açılmadan yapılan yedeklemeler için "
                                           "yalnızca sizin okuyabileceğiniz %1 "
                                           "dosyasında da saklanıyor.")
                                           .arg(native(file));
                      } else {
                          k.ok = false;
                          k.message += QStringLiteral(
                                           " Ama oturum açılmadan yapılan yedeklemeler "
                                           "için kopyası %1 dosyasına yazılamadı (%2).")
                                           .arg(native(file), why);
                      }
                      done(k);
                  });
}

}  // namespace morvane
