#include "settings/passwordkeeper.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include "common/paths.h"
#include "log/detaillog.h"
#include "platform/privatefile.h"
#include "platform/unattended.h"
#include "settings/credentialstore.h"
#include "settings/settingsstore.h"

namespace morvane {

QString PasswordKeeper::fallbackFile() {
    return userDataFolder() + QStringLiteral("sifre");
}

PasswordKeeper::PasswordKeeper(QObject* parent) : QObject(parent) {}

void PasswordKeeper::setStore(CredentialStore* store) {
    if (store_ && store_ != store) store_->deleteLater();
    store_ = store;
    if (store) store->setParent(this);
}

QString PasswordKeeper::storeError(const QString& what) const {
    const QString why = store_ ? store_->lastError() : QString();
    return why.isEmpty() ? what : what + QStringLiteral(" (") + why + QLatin1Char(')');
}

std::optional<QString> PasswordKeeper::fromFile(QString* refusal) const {
    QString why;
    const std::optional<QByteArray> bytes = platform::readPrivateFile(fallbackFile(), &why);
    if (refusal) *refusal = why;
    if (!bytes) return std::nullopt;
    return QString::fromUtf8(*bytes);
}

void PasswordKeeper::start() {
    // An older installation kept the password in the settings: it moves into
    // the credential store and out of the settings.
    SettingsStore s;
    if (s.contains(ayarkey::Sifre)) {
        const QString old = s.text(ayarkey::Sifre);
        s.remove(ayarkey::Sifre);
        s.sync();
        save(old);
        emit arrived(old);
        return;
    }
    pending_ = true;
    const int no = ++readNo_;
    store_->read(entryKey(), [this, no](CredentialStore::Result r, const QString& password) {
        readAnswered(no, int(r), password);
    });
    QTimer::singleShot(kReadTimeoutMs, this, [this, no] {
        if (no == readNo_ && pending_)
            readAnswered(no, int(CredentialStore::Result::Unavailable), {});
    });
}

void PasswordKeeper::readAnswered(int no, int result, const QString& password) {
    if (no != readNo_ || !pending_) return;  // a late answer after the time-out
    pending_ = false;
    // A file exists only while the store could not take the password: it is
    // newer than whatever the store holds. One that others could read or
    // change is not used, and the user is told how to make it private again.
    QString refused;
    const std::optional<QString> file = fromFile(&refused);
    if (!refused.isEmpty()) emit problem(refused);
    switch (CredentialStore::Result(result)) {
        case CredentialStore::Result::Ok:
            kept_ = password;
            break;
        case CredentialStore::Result::NotFound:
            kept_ = QString();
            break;
        case CredentialStore::Result::Unavailable:
            kept_.reset();  // unknown: an empty box must not erase what might be stored
            // A missing or locked store is no error of the connection: its own
            // words go to the detail log only. The person heard, plainly and
            // once, where the password went when it was put in the file.
            logDetail(storeError(QStringLiteral("Anahtar deposu kullanılamadı")) +
                      QLatin1Char('.'));
            if (!file)
                emit notStored(QStringLiteral(
                                   "Programı açıp şifreyi yazın: bu bilgisayarda kullanılabilir "
                                   "bir anahtar deposu yok ve şifre, yalnızca sizin "
                                   "okuyabileceğiniz %1 dosyasında da yok.")
                                   .arg(QDir::toNativeSeparators(fallbackFile())));
            break;
    }
    if (file && CredentialStore::Result(result) == CredentialStore::Result::Ok &&
        unattended() && *file == password) {
        emit arrived(password);  // the copy for unattended runs agrees with the store
    } else if (file) {
        emit arrived(*file);
        if (CredentialStore::Result(result) == CredentialStore::Result::Unavailable)
            kept_ = *file;
        else
            write(*file);  // the store works now: the password moves in, the file goes
    } else if (CredentialStore::Result(result) == CredentialStore::Result::Ok) {
        emit arrived(password);
        if (unattended()) keepCopy(password);
    }
    const auto waiting = std::exchange(waiting_, {});
    for (const auto& f : waiting) f();
}

void PasswordKeeper::whenReady(std::function<void()> f) {
    if (pending_)
        waiting_.push_back(std::move(f));
    else
        f();
}

void PasswordKeeper::save(const QString& password) {
    // A password the store has not handed over yet is not overwritten with the empty box.
    if (pending_ || !store_) return;
    if (kept_ && *kept_ == password) return;  // nothing new
    if (!kept_ && password.isEmpty()) return;  // unknown: keep what may be kept
    write(password);
}

void PasswordKeeper::write(const QString& password) {
    kept_ = password;
    ++writes_;
    store_->write(entryKey(), password, [this, password](CredentialStore::Result r) {
        if (r == CredentialStore::Result::Ok) {
            // The store has it: no copy of the secret stays in a file, unless
            // runs with nobody logged in need one.
            if (unattended())
                keepCopy(password);
            else
                QFile::remove(fallbackFile());
        } else {
            logDetail(storeError(QStringLiteral("Anahtar deposu kullanılamadı")) +
                      QLatin1Char('.'));
            keepInFile(password);
        }
        if (--writes_ == 0) emit writesDone();
    });
}

bool PasswordKeeper::unattended() {
    return SettingsStore().text(ayarkey::SifreDosyada) == QLatin1String("1") ||
           platform::schedulerServiceEnabled();
}

void PasswordKeeper::keepCopy(const QString& password) {
    if (password.isEmpty()) {
        QFile::remove(fallbackFile());
        return;
    }
    QString why;
    if (fromFile() == password) return;
    if (!platform::writePrivateFile(fallbackFile(), password.toUtf8(), &why)) {
        emit problem(QStringLiteral("Şifrenin oturum açılmadan yapılan yedeklemeler için kopyası "
                                    "yazılamadı: %1 (%2).")
                         .arg(QDir::toNativeSeparators(fallbackFile()), why));
        return;
    }
    if (toldFile_) return;
    toldFile_ = true;
    emit keptInFile(QStringLiteral("Oturum açılmadan yapılan yedeklemeler için şifre, anahtar "
                                   "deposunun yanında yalnızca sizin okuyabileceğiniz %1 "
                                   "dosyasında da saklanıyor.")
                        .arg(QDir::toNativeSeparators(fallbackFile())));
}

void PasswordKeeper::keepInFile(const QString& password) {
    const QString path = fallbackFile();
    if (password.isEmpty()) {
        QFile::remove(path);
        return;
    }
    QString why;
    if (!platform::writePrivateFile(path, password.toUtf8(), &why)) {
        kept_.reset();
        emit problem(QStringLiteral("Şifre saklanamadı: ne anahtar deposu ne de %1 dosyası "
                                    "yazılabildi (%2). Program yeniden başladığında şifreyi "
                                    "yeniden yazmanız gerekecek.")
                         .arg(QDir::toNativeSeparators(path), why));
        return;
    }
    if (toldFile_) return;
    toldFile_ = true;
    emit keptInFile(QStringLiteral("Bu bilgisayarda kullanılabilir bir anahtar deposu yok. Şifre, "
                                   "yalnızca sizin okuyabileceğiniz %1 dosyasında saklanıyor.")
                        .arg(QDir::toNativeSeparators(path)));
}

void PasswordKeeper::waitForWrites(int timeoutMs) {
    if (writes_ == 0) return;
    QEventLoop loop;
    connect(this, &PasswordKeeper::writesDone, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace morvane
