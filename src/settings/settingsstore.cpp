#include "settings/settingsstore.h"

#include <QDir>
#include <QSettings>

#include "common/texts.h"
#include "crypto/age.h"
#include "platform/serveraccess.h"

namespace morvane {

namespace {

bool wholeNumberIn(const QString& t, int low, int high) {
    const auto v = settingToInt(t);
    return v && *v >= low && *v <= high;
}
bool period(const QString& t) { return wholeNumberIn(t, 0, 5); }
bool positive(const QString& t) { return wholeNumberIn(t, 1, 1 << 30); }
bool timeOfDay(const QString& t) { return normalizeTime(t).has_value(); }
bool notEmpty(const QString& t) { return !t.trimmed().isEmpty(); }
bool zeroOrOne(const QString& t) { return wholeNumberIn(t, 0, 1); }
bool dateTime(const QString& t) { return parseGeneralDateTime(t).isValid(); }
bool days(const QString& t) { return wholeNumberIn(t, 0, 36500); }
bool recipients(const QString& t) {
    return meansArchivePassphrase(t) || age::parseRecipients(t, nullptr).has_value();
}
bool encryption(const QString& t) {
    return QStringList{QStringLiteral("kapali"), QStringLiteral("istenirse"), QStringLiteral("zorunlu")}
        .contains(t.trimmed().toLower());
}

}  // namespace

namespace ayarkey {
const SettingKey HedefSurucu{QStringLiteral("Hedef Surucu"), {}, notEmpty};
const SettingKey BackupPeriyodu{QStringLiteral("Backup Periyodu"), QStringLiteral("1"), period};
const SettingKey ListeSirasi{QStringLiteral("Liste Sirasi"), {}, positive};
const SettingKey YedeklemeSaati{QStringLiteral("Yedekleme Saati"), QStringLiteral("19:00"),
                                timeOfDay};
const SettingKey ServerAdi{QStringLiteral("Server Adi"), QStringLiteral("(local)"), notEmpty};
const SettingKey KullaniciAdi{QStringLiteral("Kullanici Adi"), QStringLiteral("sa"), nullptr};
const SettingKey Sifre{QStringLiteral("Sifre"), {}, nullptr};
const SettingKey Databaselemi{QStringLiteral("Databaselemi"), QStringLiteral("1"), zeroOrOne};
const SettingKey EnSonYedekleme{QStringLiteral("En Son Yedekleme"), {}, dateTime};
const SettingKey OdbcSurucusu{QStringLiteral("ODBC Surucusu"), {}, nullptr};
const SettingKey SeciliDatabase{QStringLiteral("Secili Database"), {}, notEmpty};
const SettingKey ServisHesabi{QStringLiteral("Servis Hesabi"), platform::defaultServerAccount(),
                              notEmpty};
const SettingKey SaklamaSuresi{QStringLiteral("Saklama Suresi"), QStringLiteral("0"), days};
const SettingKey Sifreleme{QStringLiteral("Sifreleme"), QStringLiteral("istenirse"), encryption};
const SettingKey SifreDosyada{QStringLiteral("Sifre Dosyada"), QStringLiteral("0"), zeroOrOne};
const SettingKey SertifikayaGuven{QStringLiteral("Sertifikaya Guven"), QStringLiteral("1"), zeroOrOne};
const SettingKey ArsivSifrelemeAlicilari{QStringLiteral("Arsiv Sifreleme Alicilari"), {}, recipients};

const QList<const SettingKey*>& all() {
    static const QList<const SettingKey*> keys = {
        &HedefSurucu,  &BackupPeriyodu, &ListeSirasi,  &YedeklemeSaati, &ServerAdi,
        &KullaniciAdi, &Sifre,          &Databaselemi, &EnSonYedekleme, &OdbcSurucusu,
        &SeciliDatabase, &ServisHesabi, &SaklamaSuresi, &Sifreleme, &SertifikayaGuven,
        &SifreDosyada, &ArsivSifrelemeAlicilari};
    return keys;
}
}  // namespace ayarkey

SettingsStore::SettingsStore()
    : s_(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                     QStringLiteral("Morvane"), QStringLiteral("Morvane Backup"))) {
    s_->beginGroup(QStringLiteral("Ayarlar"));
}

SettingsStore::~SettingsStore() {
    s_->endGroup();
    s_->sync();
}

QString SettingsStore::text(const SettingKey& key) const {
    const QVariant v = s_->value(key.name);
    if (v.metaType().id() == QMetaType::QStringList)
        return v.toStringList().join(QLatin1Char(','));
    return v.toString();
}

std::optional<QString> SettingsStore::value(const SettingKey& key) const {
    if (!contains(key)) return std::nullopt;
    const QString t = text(key);
    if (key.accepts && !key.accepts(t)) return std::nullopt;
    return t;
}

bool SettingsStore::contains(const SettingKey& key) const {
    return s_->contains(key.name);
}

void SettingsStore::setValue(const SettingKey& key, const QString& value) {
    s_->setValue(key.name, value);
}

void SettingsStore::remove(const SettingKey& key) {
    s_->remove(key.name);
}

bool SettingsStore::sync() {
    s_->sync();
    return s_->status() == QSettings::NoError;
}

QString SettingsStore::location() const {
    return s_->fileName();
}

QString SettingsStore::writeProblem() const {
    QString why;
    switch (s_->status()) {
        case QSettings::NoError:
            return {};
        case QSettings::AccessError:
            why = QStringLiteral("dosyaya ya da klasörüne yazılamıyor");
            break;
        case QSettings::FormatError:
            why = QStringLiteral("dosyanın biçimi bozuk");
            break;
    }
    return QStringLiteral("Ayar dosyasının ve klasörünün yazılabilir olduğunu denetleyin: "
                          "ayarlar kaydedilemedi, değişiklikler kayboldu (%1: %2).")
        .arg(QDir::toNativeSeparators(location()), why);
}

bool saveSetting(const SettingKey& key, const QString& value, QString* problem) {
    SettingsStore s;
    s.setValue(key, value);
    if (s.sync()) return true;
    if (problem) *problem = s.writeProblem();
    return false;
}

std::optional<int> settingToInt(const QString& text) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok) return std::nullopt;
    return v;
}

}  // namespace morvane
