#include "backup/runsettings.h"

#include <QDir>
#include <QRegularExpression>

#include "common/clock.h"
#include "common/paths.h"
#include "common/texts.h"
#include "log/detaillog.h"
#include "settings/listfile.h"
#include "settings/settingsstore.h"

namespace morvane {

ConnectionSettings storedConnectionSettings() {
    const SettingsStore s;
    ConnectionSettings c;
    c.driver = s.text(ayarkey::OdbcSurucusu).trimmed();
    const QString enc =
        s.value(ayarkey::Sifreleme).value_or(ayarkey::Sifreleme.defaultValue).trimmed().toLower();
    c.encryption = enc == QLatin1String("kapali")    ? ConnectionParams::Encryption::Off
                   : enc == QLatin1String("zorunlu") ? ConnectionParams::Encryption::Require
                                                     : ConnectionParams::Encryption::Request;
    c.trustServerCertificate =
        s.value(ayarkey::SertifikayaGuven).value_or(ayarkey::SertifikayaGuven.defaultValue) ==
        QLatin1String("1");
    return c;
}

void ConnectionSettings::applyTo(ConnectionParams* p) const {
    p->driver = driver;
    p->encryption = encryption;
    p->trustServerCertificate = trustServerCertificate;
}

void applyConnectionSettings(ConnectionParams* p) {
    storedConnectionSettings().applyTo(p);
}

StoredSettings readStoredSettings() {
    return readStoredSettings(availableDrives());
}

StoredSettings readStoredSettings(const QList<Drive>& drives) {
    StoredSettings out;
    const SettingsStore s;
    out.location = s.location();
    // The window knows a first start the same way: the server name was never written.
    out.present = s.contains(ayarkey::ServerAdi);
    auto read = [&](const SettingKey& key) -> std::optional<QString> {
        if (auto v = s.value(key)) return v;
        if (s.contains(key)) out.unreadable << key.name;
        return std::nullopt;
    };
    auto number = [&](const SettingKey& key) {
        const auto v = read(key);
        return settingToInt(v.value_or(key.defaultValue)).value_or(0);
    };

    RunRequest& r = out.request;
    r.databaseOn = number(ayarkey::Databaselemi) == 1;
    r.connection.server = read(ayarkey::ServerAdi).value_or(ayarkey::ServerAdi.defaultValue);
    r.connection.user = s.text(ayarkey::KullaniciAdi);
    applyConnectionSettings(&r.connection);
    r.database = read(ayarkey::SeciliDatabase).value_or(QString());
    if (r.database.isEmpty())
        if (const auto row = read(ayarkey::ListeSirasi)) out.legacyRow = settingToInt(*row).value_or(0);

    // A drive that is not there now stays the choice, and a run fails naming
    // it until it is back, as in the window's list; a folder the user chose
    // instead of a drive is read as the window reads it.
    Drive drive = defaultDrive();
    if (const QString stored = s.text(ayarkey::HedefSurucu); !stored.isEmpty()) {
        const Drive* found = findDrive(drives, stored);
        drive = found ? *found : storedDrive(stored);
    }
    r.backupRoot = backupRoot(drive);
    r.driveRoot = drive.root;
    r.driveWasAbsent = !drive.present;
    // The picker's value: the day the run starts.
    r.date = morvane::now().date();
    const QString list = programFolder() + listeDosyaAdi();
    QString listError;
    for (const ListeKaydi& k : readListFile(list, &out.listReadable, &listError))
        r.extras.push_back({k.dosyaAdi, k.dosyaYolu});
    if (!out.listReadable)
        out.listProblem = QStringLiteral("Dosya listesi okunamadı, listedeki dosyalar "
                                         "yedeklenmeyecek: %1: %2")
                              .arg(QDir::toNativeSeparators(list), listError);
    r.detailLogPath = programFolder() + DetailLog::fileName();
    r.serverAccount = s.value(ayarkey::ServisHesabi).value_or(ayarkey::ServisHesabi.defaultValue);
    // Old folders go by the same rule whoever runs the backup; an unreadable
    // value keeps everything, as in the window.
    r.keepDays = number(ayarkey::SaklamaSuresi);
    applyArchiveSettings(&r);

    out.period = number(ayarkey::BackupPeriyodu);
    out.time = *normalizeTime(read(ayarkey::YedeklemeSaati).value_or(ayarkey::YedeklemeSaati.defaultValue));
    if (const auto last = read(ayarkey::EnSonYedekleme)) out.lastBackup = parseGeneralDateTime(*last);
    r.period = out.period;
    r.lastBackup = out.lastBackup;
    return out;
}

void applyArchiveSettings(RunRequest* r) {
    const SettingsStore s;
    const QString text = s.text(ayarkey::ArsivSifrelemeAlicilari);
    QString why;
    r->encryptTo.clear();
    r->encryptionProblem.clear();
    if (meansArchivePassphrase(text)) {
        // Its passphrase is read from where the secrets are kept when the
        // run starts (BackupJob), never from the settings.
        r->encryptTo = {age::Recipient{}};
        return;
    }
    static const QRegularExpression word(QStringLiteral("(^|[\\s,;])%1($|[\\s,;])")
                                             .arg(archivePassphraseWord()),
                                         QRegularExpression::CaseInsensitiveOption);
    if (text.contains(word))
        why = QStringLiteral("\"%1\" tek başına yazılır: arşivler ya parolayla ya da açık "
                             "anahtarlara şifrelenir, ikisi birden olmaz.")
                  .arg(archivePassphraseWord());
    if (const auto list = why.isEmpty() ? age::parseRecipients(text, &why) : std::nullopt)
        r->encryptTo = *list;
    else
        r->encryptionProblem =
            QStringLiteral("Arşivler şifrelenemiyor, yedekleme yapılmadı: ayarlardaki \"%1\" "
                           "okunamadı. %2")
                .arg(ayarkey::ArsivSifrelemeAlicilari.name, why);
}

}  // namespace morvane
