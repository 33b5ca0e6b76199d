#pragma once

#include <QString>
#include <memory>
#include <optional>

class QSettings;

namespace morvane {

// The keys of the per-user settings, section "Ayarlar". Every value is a string.
namespace ayarkey {
inline const QString HedefSurucu = QStringLiteral("Hedef Surucu");
inline const QString BackupPeriyodu = QStringLiteral("Backup Periyodu");
inline const QString ListeSirasi = QStringLiteral("Liste Sirasi");
inline const QString YedeklemeSaati = QStringLiteral("Yedekleme Saati");
inline const QString ServerAdi = QStringLiteral("Server Adi");
inline const QString KullaniciAdi = QStringLiteral("Kullanici Adi");
// Only an older installation has it: the password now lives in the
// credential store, and a value found here is moved there.
inline const QString Sifre = QStringLiteral("Sifre");
inline const QString Databaselemi = QStringLiteral("Databaselemi");
inline const QString EnSonYedekleme = QStringLiteral("En Son Yedekleme");
}  // namespace ayarkey

// The per-user settings store: organisation "Morvane", application
// "Morvane Backup", group "Ayarlar". Tests redirect it with QSettings::setPath.
class SettingsStore {
public:
    SettingsStore();
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // An absent key reads as the empty string.
    QString value(const QString& key) const;
    bool contains(const QString& key) const;
    void setValue(const QString& key, const QString& value);
    void remove(const QString& key);
    // Writes everything out; false when the store could not be written.
    bool sync();

    // Where the values live (a file on Linux, a registry path on Windows).
    QString location() const;

private:
    std::unique_ptr<QSettings> s_;
};

// One value written on its own (the backup run's "En Son Yedekleme").
bool saveSetting(const QString& key, const QString& value);

// A stored whole number ("  3 " reads as 3); nothing for text that is not one.
std::optional<int> settingToInt(const QString& text);

}  // namespace morvane
