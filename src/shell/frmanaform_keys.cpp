// The archives' encryption key, made from the window: what --new-key does,
// and the recipient goes straight into the setting.
#include <QDir>
#include <QFileDialog>

#include "common/clock.h"
#include "crypto/keyfile.h"
#include "platform/traits.h"
#include "settings/settingsstore.h"
#include "shell/frmanaform.h"

namespace morvane {

void FrmAnaform::createEncryptionKey() {
    // A new file only: an existing one may be the last copy of an older key.
    const QString file =
        anahtarDosyasiSec
            ? anahtarDosyasiSec()
            : QFileDialog::getSaveFileName(
                  this, QStringLiteral("Gizli anahtarın yazılacağı yeni dosya"),
                  QDir::home().filePath(QStringLiteral("morvane-anahtar.txt")),
                  platform::allFilesFilter(), nullptr, QFileDialog::DontConfirmOverwrite);
    if (file.isEmpty()) return;  // cancelled
    QString why;
    const auto pair = age::createIdentityFile(file, morvane::now(), &why);
    if (!pair) {
        showError(QStringLiteral("HATA"), why);
        return;
    }
    const QString advice = age::keepKeyAwayAdvice(file);
    const QString recipient = pair->recipient();
    const QString key = ayarkey::ArsivSifrelemeAlicilari.name;
    const QString now = SettingsStore().text(ayarkey::ArsivSifrelemeAlicilari).trimmed();
    // What is stored decides whether the new key joins it: never beside the
    // passphrase (a file has one or the other), never onto a value that
    // cannot be read (it would stay unreadable, and every run fail).
    if (meansArchivePassphrase(now)) {
        notify(advice + QStringLiteral(" Arşivler şimdi parolayla şifreleniyor (\"%1\" = %2): bu "
                                       "anahtarla şifrelemek için o değerin yerine açık anahtarı "
                                       "(%3) yazın; ayar değiştirilmedi.")
                            .arg(key, archivePassphraseWord(), recipient));
        return;
    }
    if (!now.isEmpty() && !age::parseRecipients(now, nullptr)) {
        notify(advice + QStringLiteral(" Ayarlardaki \"%1\" değerini düzeltip açık anahtarı (%2) "
                                       "ekleyin: değer okunamadığı için ayar değiştirilmedi.")
                            .arg(key, recipient));
        return;
    }
    QString problem;
    if (!saveSetting(ayarkey::ArsivSifrelemeAlicilari,
                     now.isEmpty() ? recipient : now + QStringLiteral(", ") + recipient,
                     &problem)) {
        showError(QStringLiteral("HATA"),
                  problem +
                      QStringLiteral(" Açık anahtarı (%1) \"%2\" değerine elle ekleyin. ")
                          .arg(recipient, key) +
                      advice);
        return;
    }
    notify(advice +
           QStringLiteral(" Açık anahtar (%1) ayarlarda \"%2\" değerine eklendi: %3")
               .arg(recipient, key,
                    now.isEmpty()
                        ? QStringLiteral("bundan sonraki arşivler bu anahtarla şifrelenir.")
                        : QStringLiteral("bundan sonraki arşivler önceki anahtarların "
                                         "yanında bu anahtarla da açılır.")));
}

}  // namespace morvane
