#include "profile/backupprofile.h"

#include <QDir>
#include <algorithm>
#include <functional>

#include "common/paths.h"
#include "common/texts.h"
#include "log/detaillog.h"
#include "settings/listfile.h"
#include "settings/settingsstore.h"

namespace morvane {

namespace {

ConnectionSettings readConnection(const SettingsStore& s) {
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

QString flag(bool on) {
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// Writes the user's choices, in the order the window always saved them. A
// value that could not be read stays as it is stored while the profile
// still holds what was used instead.
void writeChoices(SettingsStore& s, const BackupProfile& p) {
    auto put = [&](const SettingKey& key, const QString& value) {
        for (const UnreadableSetting& u : p.unreadable)
            if (u.key == key.name && u.shown == value) return;
        s.setValue(key, value);
    };
    put(ayarkey::HedefSurucu, p.target.text);
    put(ayarkey::BackupPeriyodu, QString::number(p.period));
    // No selected row, no index to store: the stored one stays.
    if (p.listRow > 0) put(ayarkey::ListeSirasi, QString::number(p.listRow));
    // The names, the first also under the older key. A row of an older
    // copy's settings that no reading has named yet is still the choice: an
    // empty list written now would lose it; and names that could not be
    // read stay as they are stored until the choice changes.
    bool keep = !p.databases.isEmpty() ? false : p.listRow > 0;
    for (const UnreadableSetting& u : p.unreadable)
        keep = keep || ((u.key == ayarkey::SeciliDatabaseler.name || u.key == ayarkey::SeciliDatabase.name) &&
                        u.shown == p.databases.join(QLatin1Char(',')));
    if (!keep) {
        s.setList(ayarkey::SeciliDatabaseler, p.databases);
        if (p.databases.isEmpty())
            s.remove(ayarkey::SeciliDatabase);  // none chosen: no older name to take instead
        else
            s.setValue(ayarkey::SeciliDatabase, p.database());
    }
    put(ayarkey::TumDatabaseler, flag(p.allUserDatabases));
    put(ayarkey::YedeklemeSaati, p.time);
    put(ayarkey::SaklamaSuresi, QString::number(p.keepDays));
    put(ayarkey::ServerAdi, p.server);
    put(ayarkey::KullaniciAdi, p.login);
    s.remove(ayarkey::Sifre);  // never in the clear
    put(ayarkey::Databaselemi, flag(p.databaseOn));
}

bool written(SettingsStore& s, QString* problem) {
    if (s.sync()) return true;
    const QString why = s.writeProblem();
    logDetail(why);
    if (problem) *problem = why;
    return false;
}

}  // namespace

void ConnectionSettings::applyTo(ConnectionParams* p) const {
    p->driver = driver;
    p->encryption = encryption;
    p->trustServerCertificate = trustServerCertificate;
}

QString chooseableDatabase(const QString& name) {
    if (name.trimmed().compare(QLatin1String("tempdb"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("tempdb'yi yedeklenecek database'lerden çıkarın: sunucu onu her "
                              "açılışta yeniden kurar ve yedeğinin alınmasına izin vermez.");
    return {};
}

QStringList BackupProfile::unreadableKeys() const {
    QStringList keys;
    for (const UnreadableSetting& u : unreadable) keys << u.key;
    return keys;
}

ConnectionSettings ProfileStore::connectionSettings() {
    return readConnection(SettingsStore());
}

void ProfileStore::refreshHandEdited(BackupProfile* p) {
    const SettingsStore s;
    p->connection = readConnection(s);
    p->serverAccount = s.value(ayarkey::ServisHesabi).value_or(ayarkey::ServisHesabi.defaultValue);
    p->archiveRecipients = s.text(ayarkey::ArsivSifrelemeAlicilari);
    p->alerts.metricsFolder = s.text(ayarkey::OlcumKlasoru).trimmed();
    p->offsite.target = s.text(ayarkey::UzakKopya).trimmed();
    p->offsite.enabled = !p->offsite.target.isEmpty();
    p->compressionLevel = s.text(ayarkey::SikistirmaDuzeyi);
}

BackupProfile ProfileStore::load() {
    return load(availableDrives());
}

BackupProfile ProfileStore::load(const QList<Drive>& drives) {
    BackupProfile p;
    const SettingsStore s;
    p.location = s.location();
    // A first start is known by the server name never having been written. An
    // empty or odd value is not one: nothing stored is reset because one
    // value could not be read.
    p.present = s.contains(ayarkey::ServerAdi);

    // One key: its stored text when it means something; otherwise the key's
    // first-start value, and, when a value is stored, the key is listed.
    auto read = [&](const SettingKey& key, const QString& shown) -> std::optional<QString> {
        if (auto v = s.value(key)) return v;
        if (s.contains(key)) p.unreadable.push_back({key.name, s.text(key), shown});
        return std::nullopt;
    };
    auto number = [&](const SettingKey& key) {
        const auto v = read(key, key.defaultValue);
        return settingToInt(v.value_or(key.defaultValue)).value_or(0);
    };

    if (const auto last = read(ayarkey::EnSonYedekleme, QString())) p.lastBackup = parseGeneralDateTime(*last);
    p.period = number(ayarkey::BackupPeriyodu);
    p.time = *normalizeTime(read(ayarkey::YedeklemeSaati, ayarkey::YedeklemeSaati.defaultValue)
                                .value_or(ayarkey::YedeklemeSaati.defaultValue));
    // Old folders go by the same rule whoever runs the backup.
    p.keepDays = number(ayarkey::SaklamaSuresi);
    p.server = read(ayarkey::ServerAdi, ayarkey::ServerAdi.defaultValue).value_or(ayarkey::ServerAdi.defaultValue);
    p.login = p.present ? s.text(ayarkey::KullaniciAdi) : ayarkey::KullaniciAdi.defaultValue;
    p.databaseOn = number(ayarkey::Databaselemi) == 1;
    p.allUserDatabases = number(ayarkey::TumDatabaseler) == 1;
    // The databases by name; an older copy's one name, or only its row
    // number, when the list was never stored. A database that cannot be
    // chosen (written by hand) is left out, and the value is told as one
    // that could not be read, kept as it is until the choice changes.
    // The list and the older key are written together, the first name in
    // both; an older key that names another database (or one where the list
    // is empty) was chosen by an older copy since, and is the choice.
    QStringList stored = s.list(ayarkey::SeciliDatabaseler);
    const std::optional<QString> one = s.value(ayarkey::SeciliDatabase);
    const bool olderSince = one && one->trimmed().compare(stored.value(0), Qt::CaseInsensitive) != 0;
    const bool fromList = s.contains(ayarkey::SeciliDatabaseler) && !olderSince;
    const QString namesKey = fromList ? ayarkey::SeciliDatabaseler.name : ayarkey::SeciliDatabase.name;
    if (!fromList) {
        stored.clear();
        if (const auto name = read(ayarkey::SeciliDatabase, QString())) stored = QStringList{name->trimmed()};
    }
    for (const QString& name : std::as_const(stored)) {
        const bool twice = std::any_of(p.databases.cbegin(), p.databases.cend(), [&](const QString& d) {
            return d.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (chooseableDatabase(name).isEmpty() && !twice) p.databases << name;
    }
    if (p.databases.size() != stored.size())
        p.unreadable.push_back({namesKey, stored.join(QLatin1Char(',')), p.databases.join(QLatin1Char(','))});
    if (stored.isEmpty() && !fromList)
        if (const auto row = read(ayarkey::ListeSirasi, QString())) p.listRow = settingToInt(*row).value_or(0);

    // A drive that is not there now stays the choice, and a run fails naming
    // it until it is back; a folder the user chose instead of a drive is read
    // as the drive list reads it.
    p.target = defaultDrive();
    if (const QString stored = s.text(ayarkey::HedefSurucu); !stored.isEmpty()) {
        const Drive* found = findDrive(drives, stored);
        p.target = found ? *found : storedDrive(stored);
    }
    refreshHandEdited(&p);

    QString listError;
    for (const ListeKaydi& k : readListFile(extrasPath(), &p.extrasReadable, &listError))
        p.extras.push_back({k.dosyaAdi, k.dosyaYolu, k.boyutu});
    if (!p.extrasReadable)
        p.extrasProblem = QStringLiteral("Dosya listesi okunamadı, listedeki dosyalar "
                                         "yedeklenmeyecek: %1: %2")
                              .arg(QDir::toNativeSeparators(extrasPath()), listError);
    return p;
}

bool ProfileStore::save(const BackupProfile& p, QString* problem) {
    SettingsStore s;
    writeChoices(s, p);
    return written(s, problem);
}

bool ProfileStore::saveFirstStart(const BackupProfile& p, QString* problem) {
    SettingsStore s;
    s.setValue(ayarkey::EnSonYedekleme, generalDateTime(p.lastBackup));
    writeChoices(s, p);
    return written(s, problem);
}

QString ProfileStore::extrasPath() {
    return programFolder() + listeDosyaAdi();
}

bool ProfileStore::saveExtras(const QList<ListedFile>& rows, QString* problem) {
    QList<ListeKaydi> records;
    for (const ListedFile& f : rows) records.push_back({f.name, f.path, f.size});
    QString why;
    if (writeListFile(extrasPath(), records, &why)) return true;
    logDetail(QStringLiteral("Dosya listesi kaydedilemedi: %1 (%2)").arg(extrasPath(), why));
    if (problem)
        *problem = QStringLiteral("Program klasörünün yazılabilir olduğunu denetleyin: dosya "
                                  "listesi kaydedilemedi (%1: %2).")
                       .arg(QDir::toNativeSeparators(extrasPath()), why);
    return false;
}

}  // namespace morvane
