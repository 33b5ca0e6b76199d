#include "settings/passwordkeeper.h"

#include <QEventLoop>
#include <QTimer>

#include "settings/credentialstore.h"
#include "settings/settingsstore.h"

namespace morvane {

namespace {
const QString kNoStore = QStringLiteral(
    "Şifre bu bilgisayarda güvenli olarak saklanamıyor. Şifre yalnızca program açık kaldığı "
    "sürece hatırlanacak; program yeniden başladığında şifreyi yeniden yazmanız gerekecek.");
}  // namespace

PasswordKeeper::PasswordKeeper(QObject* parent) : QObject(parent) {}

void PasswordKeeper::setStore(CredentialStore* store) {
    if (store_ && store_ != store) store_->deleteLater();
    store_ = store;
    if (store) store->setParent(this);
}

void PasswordKeeper::start(bool firstStart) {
    // An older installation kept the password in the settings: it moves into
    // the credential store and out of the settings.
    SettingsStore s;
    const bool plain = s.contains(ayarkey::Sifre);
    const QString old = s.text(ayarkey::Sifre);
    if (plain) {
        s.remove(ayarkey::Sifre);
        s.sync();
    }
    if (firstStart) {
        // A first start returns every value to its design default, the password too.
        write(QString(), true);
        emit arrived(QString());
        return;
    }
    if (plain) {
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
    switch (CredentialStore::Result(result)) {
        case CredentialStore::Result::Ok:
            stored_ = password;
            emit arrived(password);
            break;
        case CredentialStore::Result::NotFound:
            stored_ = QString();
            break;
        case CredentialStore::Result::Unavailable:
            stored_.reset();  // unknown: an empty box must not erase what might be stored
            break;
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
    if (pending_) return;
    write(password, false);
}

void PasswordKeeper::write(const QString& password, bool evenIfKnown) {
    if (!store_) return;
    if (!evenIfKnown) {
        if (stored_ && *stored_ == password) return;    // nothing new
        if (!stored_ && password.isEmpty()) return;     // store unknown: keep what it may hold
    }
    stored_ = password;
    ++writes_;
    store_->write(entryKey(), password, [this, password](CredentialStore::Result r) {
        if (r != CredentialStore::Result::Ok) {
            stored_.reset();
            if (!password.isEmpty() && !toldMissing_) {
                toldMissing_ = true;
                emit storeMissing(kNoStore);
            }
        }
        if (--writes_ == 0) emit writesDone();
    });
}

void PasswordKeeper::waitForWrites(int timeoutMs) {
    if (writes_ == 0) return;
    QEventLoop loop;
    connect(this, &PasswordKeeper::writesDone, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace morvane
