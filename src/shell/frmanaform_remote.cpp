// The SFTP server's host key, shown to the person at the desk on a first
// connection: a run with nobody there refuses an unknown key, so the window
// is where a new server gets trusted, once, by someone who can check it.
#include <QAction>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "common/background.h"
#include "log/detaillog.h"
#include "remote/remotecopy.h"
#include "remote/sftpstore.h"
#include "settings/passwordkeeper.h"
#include "settings/secretkeeper.h"
#include "settings/settingsstore.h"
#include "shell/frmanaform.h"

namespace morvane {

namespace {

// Carries the worker's result to the window. When failure is set, the fingerprint is not used.
struct HostKeyProbe {
    QString fingerprint;
    std::optional<remote::TransferFailure> failure;
};

// Fingerprints are compared without surrounding spaces or trailing '=' padding, so "abc=" and "
// abc" count as the same key.
QString sameKey(QString text) {
    text = text.trimmed();
    while (text.endsWith(QLatin1Char('='))) text.chop(1);
    return text;
}

}  // namespace

// asked is true when the user chose the menu entry. Every outcome emits remoteHostKeyChecked
// except the early return while a probe is already running, which emits nothing.
void FrmAnaform::checkRemoteHostKey(bool asked) {
    const SettingsStore settings;
    QString problem;
    const auto target = remote::parseRemoteTarget(settings.text(ayarkey::UzakKopya), &problem);
    // A missing, unreadable or non-SFTP target ends the check. The user is told only when asked,
    // and the parser's own problem text is preferred.
    if (!target || target->kind != remote::RemoteTarget::Kind::Sftp) {
        if (asked)
            notify(problem.isEmpty()
                       ? QStringLiteral("Uzak Kopya ayarına bir sftp:// adresi yazın: sunucu anahtarı "
                                        "yalnızca SFTP sunucuları için sorulur.")
                       : problem);
        emit remoteHostKeyChecked();
        return;
    }
    const QString stored = settings.text(ayarkey::SftpSunucuAnahtari).trimmed();
    // An unasked check with a key already stored needs no connection.
    if (!stored.isEmpty() && !asked) {
        emit remoteHostKeyChecked();
        return;
    }
    if (hostKeyTask_ && hostKeyTask_->running()) return;  // one question at a time

    remote::SftpConfig config;
    config.host = target->host;
    config.port = target->port;
    config.user = target->user;
    config.path = target->path;
    // Bounds how long the probe waits on a silent server.
    config.timeoutSecs = 20;
    const QString where = QStringLiteral("%1:%2").arg(target->host).arg(target->port);
    // A server that does not answer must not keep the program's exit waiting.
    hostKeyTask_ = std::make_unique<BackgroundTask>(this, BackgroundTask::Ending::Detach);
    hostKeyTask_->start(
        [config](const BackgroundTask::Handle&) {
            HostKeyProbe p;
            p.failure = remote::serverHostKey(config, &p.fingerprint);
            return p;
        },
        [this, asked, where, stored](HostKeyProbe p) {
            // A failed probe is always written to the detail log, but shown as an error only when
            // asked.
            if (p.failure) {
                const QString why =
                    QStringLiteral("%1. %2 sunucusunun anahtarı alınamadı: %3")
                        .arg(p.failure->advice, where, p.failure->what);
                logDetail(why);
                if (asked) showError(QStringLiteral("HATA"), why);
                emit remoteHostKeyChecked();
                return;
            }
            // Reached only when asked. A different key gives a warning and leaves the stored
            // setting as it is. Changing it is left to the user.
            if (!stored.isEmpty()) {
                if (sameKey(stored) == sameKey(p.fingerprint))
                    notify(QStringLiteral("%1 sunucusunun anahtarı kayıtlı olanla aynı: %2")
                               .arg(where, p.fingerprint));
                else
                    showError(QStringLiteral("UYARI"),
                              QStringLiteral("Sunucunun anahtarı değişmiş: yöneticisine "
                                             "doğrulatmadan SFTP Sunucu Anahtari ayarını "
                                             "değiştirmeyin. %1 sunucusunun anahtarı %2, kayıtlı "
                                             "olan %3; uzak kopya gönderilmiyor.")
                                  .arg(where, p.fingerprint, stored));
                emit remoteHostKeyChecked();
                return;
            }
            const QString question =
                QStringLiteral("%1 sunucusuna ilk kez bağlanılıyor. Sunucunun anahtarının parmak "
                               "izi:\n\n%2\n\nBu parmak izini sunucunun yöneticisine doğrulatın. "
                               "Aynıysa anahtar kaydedilsin ve uzak kopyalar yalnızca bu anahtarı "
                               "gösteren sunucuya gönderilsin mi?")
                    .arg(where, p.fingerprint);
            // Copied out so the answer callback does not need the whole probe.
            const QString fingerprint = p.fingerprint;
            // Called once with the user's choice. Every branch emits remoteHostKeyChecked, so a
            // waiting caller always hears the end of the check.
            auto answered = [this, where, fingerprint](bool yes) {
                if (!yes) {
                    logDetail(QStringLiteral("%1 sunucusunun anahtarı (%2) kabul edilmedi; uzak "
                                             "kopya gönderilmiyor.")
                                  .arg(where, fingerprint));
                    emit remoteHostKeyChecked();
                    return;
                }
                QString why;
                // If the setting cannot be saved, the error names the fingerprint so it can be
                // entered by hand.
                if (!saveSetting(ayarkey::SftpSunucuAnahtari, fingerprint, &why)) {
                    showError(QStringLiteral("HATA"),
                              why + QStringLiteral(" Parmak izini (%1) SFTP Sunucu Anahtari "
                                                   "ayarına elle yazın.")
                                        .arg(fingerprint));
                } else {
                    logDetail(QStringLiteral("%1 sunucusunun anahtarı kaydedildi: %2")
                                  .arg(where, fingerprint));
                    notify(QStringLiteral("Sunucunun anahtarı kaydedildi (%1); uzak kopyalar "
                                          "yalnızca bu anahtarı gösteren %2 sunucusuna gider.")
                               .arg(fingerprint, where));
                }
                emit remoteHostKeyChecked();
            };
            // The anahtarSor hook, when set, asks in place of the message box and must call
            // answered itself.
            if (anahtarSor) {
                anahtarSor(question, answered);
                return;
            }
            auto* box = new QMessageBox(QMessageBox::Question,
                                        QStringLiteral("Uzak sunucunun anahtarı"), question,
                                        QMessageBox::NoButton, this);
            box->setObjectName(QStringLiteral("hostKeyQuestion"));
            box->addButton(QStringLiteral("Evet, kaydet"), QMessageBox::YesRole);
            QPushButton* no = box->addButton(QStringLiteral("Hayır"), QMessageBox::NoRole);
            // "Hayır" is the default, so pressing Enter does not trust the key.
            box->setDefaultButton(no);
            // Lets the fingerprint be selected and copied for checking.
            box->setTextInteractionFlags(Qt::TextSelectableByMouse);
            box->setAttribute(Qt::WA_DeleteOnClose);
            // Closing the box without a button leaves no clicked button. Its role is then not
            // YesRole, so closing counts as a refusal.
            connect(box, &QMessageBox::finished, this, [box, answered](int) {
                answered(box->buttonRole(box->clickedButton()) == QMessageBox::YesRole);
            });
            box->open();
        });
}

// The size check guards the fixed index. The entry follows whether the UzakKopya text is
// non-empty, not whether it parses.
void FrmAnaform::followRemoteTarget() {
    if (c_.mnuIslem.size() > 7)
        c_.mnuIslem[7]->setEnabled(!SettingsStore().text(ayarkey::UzakKopya).trimmed().isEmpty());
}

void FrmAnaform::askRemoteSecret() {
    QString problem;
    const auto target =
        remote::parseRemoteTarget(SettingsStore().text(ayarkey::UzakKopya), &problem);
    // Only a target that parses can be given a secret. The parser's problem text is shown when it
    // has one.
    if (!target) {
        notify(problem.isEmpty() ? QStringLiteral("Önce Uzak Kopya ayarına bir s3:// ya da sftp:// "
                                                  "adresi yazın: şifre, kopyanın gittiği yer "
                                                  "içindir.")
                                 : problem);
        return;
    }
    // While a write is in flight, a new request is dropped without a message.
    if (secrets_) return;  // the last one is still on its way to the store
    // Any kind other than S3 is treated as SFTP here for both the secret name and the label.
    const bool s3 = target->kind == remote::RemoteTarget::Kind::S3;
    const QString name = s3 ? SecretKeeper::s3SecretKey() : SecretKeeper::sftpPassword();
    const QString where =
        s3 ? QStringLiteral("s3://%1").arg(target->bucket)
           : QStringLiteral("%1@%2:%3").arg(target->user, target->host).arg(target->port);
    auto* dialog = new QInputDialog(this);
    dialog->setObjectName(QStringLiteral("remoteSecretQuestion"));
    dialog->setWindowTitle(QStringLiteral("Uzak kopyanın şifresi"));
    dialog->setLabelText(QStringLiteral("%1 (%2):").arg(SecretKeeper::description(name), where));
    dialog->setTextEchoMode(QLineEdit::Password);
    dialog->setOkButtonText(QStringLiteral("Kaydet"));
    dialog->setCancelButtonText(QStringLiteral("Vazgeç"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QInputDialog::finished, this, [this, dialog, name](int result) {
        QString secret = dialog->textValue();
        // The text is read first, then cleared, so nothing stays in the dialog once it closes.
        dialog->setTextValue(QString());  // no copy left in a closed dialog
        // Cancelling drops the typed secret unsaved.
        if (result != QDialog::Accepted) return;
        if (secret.isEmpty()) {
            notify(QStringLiteral("%1 yazın: boş bir değer saklanmaz; hiçbir şey değişmedi.")
                       .arg(SecretKeeper::description(name)));
            return;
        }
        // The store answers later (an unlock prompt may come up): the window
        // goes on, and the keeper tells where it went when it is done.
        secrets_ = new SecretKeeper(password_->store(), this);
        secrets_->write(name, secret, [this](const SecretKeeper::Kept& k) {
            if (k.ok)
                notify(k.message);
            else
                showError(QStringLiteral("HATA"), k.message);
            secrets_->deleteLater();
            secrets_ = nullptr;
            // Reports the outcome to listeners after the keeper has been released.
            emit remoteSecretKept(k.ok);
        });
    });
    dialog->open();
}

}  // namespace morvane
