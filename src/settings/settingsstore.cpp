/*
 * Defines the settings keys with their first-start defaults and optional checks, and wraps a
 * per-user QSettings opened in the "Ayarlar" group. value() applies a key's check to the stored
 * text, so callers get nothing for text that means nothing. text() and list() return what is
 * stored as it is. Writes go through setValue or setList and reach storage on sync() or when the
 * store is destroyed. saveSetting does both for a single value, and writeProblem turns a failed
 * sync's status into the message the user reads.
 */
#include "settings/settingsstore.h"

#include <QDir>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>
#include <algorithm>

#include "common/texts.h"
#include "crypto/age.h"
#include "platform/serveraccess.h"

namespace morvane {

namespace {

// Parses through settingToInt, which trims, so "  3 " passes while "3.5", "" or an int overflow
// fail. Both bounds are inclusive.
bool wholeNumberIn(const QString& t, int low, int high) {
    const auto v = settingToInt(t);
    return v && *v >= low && *v <= high;
}
// The period slider's six steps, 0 through 5.
bool period(const QString& t) { return wholeNumberIn(t, 0, 5); }
// 1 to 1 << 30 (1073741824), so zero and negative row numbers fail.
bool positive(const QString& t) { return wholeNumberIn(t, 1, 1 << 30); }
bool timeOfDay(const QString& t) { return normalizeTime(t).has_value(); }
bool notEmpty(const QString& t) { return !t.trimmed().isEmpty(); }
bool zeroOrOne(const QString& t) { return wholeNumberIn(t, 0, 1); }
bool dateTime(const QString& t) { return parseGeneralDateTime(t).isValid(); }
// 0 to 36500. Zero is allowed, since for retention and lock days it means keep everything or no
// lock.
bool days(const QString& t) { return wholeNumberIn(t, 0, 36500); }
// Either the passphrase word alone, in any case, or text that age::parseRecipients accepts.
bool recipients(const QString& t) {
    return meansArchivePassphrase(t) || age::parseRecipients(t, nullptr).has_value();
}
// Compared trimmed and lower-cased, so " Zorunlu " passes; the stored text keeps its own spacing
// and case.
bool encryption(const QString& t) {
    return QStringList{QStringLiteral("kapali"), QStringLiteral("istenirse"), QStringLiteral("zorunlu")}
        .contains(t.trimmed().toLower());
}

bool sendWhen(const QString& t) {
    const QString v = t.trimmed().toLower();
    return v == QStringLiteral("hata") || v == QStringLiteral("hepsi");
}
bool urlWith(const QString& t, const QStringList& schemes) {
    // StrictMode rejects malformed input. The scheme is compared lower-cased, and a host is
    // required, so a scheme followed only by a path, such as "smtp:relay", fails.
    const QUrl u(t.trimmed(), QUrl::StrictMode);
    return u.isValid() && schemes.contains(u.scheme().toLower()) && !u.host().isEmpty();
}
bool mailServer(const QString& t) {
    return urlWith(t, {QStringLiteral("smtp"), QStringLiteral("smtps")});
}
bool webUrl(const QString& t) {
    return urlWith(t, {QStringLiteral("http"), QStringLiteral("https")});
}
bool remoteTarget(const QString& t) {
    return urlWith(t, {QStringLiteral("s3"), QStringLiteral("sftp")});
}
// The form ssh-keygen -l prints a host key's fingerprint in.
bool hostKeyFingerprint(const QString& t) {
    // 43 base64 characters are a 32-byte SHA-256 digest without padding; the optional "=" also
    // admits the padded form.
    static const QRegularExpression form(QStringLiteral("^SHA256:[A-Za-z0-9+/]{43}=?$"));
    return form.match(t.trimmed()).hasMatch();
}
// Object Lock's two modes; the store knows no other.
bool lockMode(const QString& t) {
    // Upper-cased before comparing, so "governance" passes; the stored text is not changed.
    const QString v = t.trimmed().toUpper();
    return v == QStringLiteral("GOVERNANCE") || v == QStringLiteral("COMPLIANCE");
}
// An address has a local part and a domain; a list is one or more of them.
bool mailAddresses(const QString& t) {
    static const QRegularExpression split(QStringLiteral("[,;\\s]+"));
    static const QRegularExpression address(QStringLiteral("^[^@<>\"\\s]+@[^@<>\"\\s]+$"));
    // Splits on runs of commas, semicolons and whitespace and drops empty pieces. Each piece needs
    // one "@" with text on both sides and no angle brackets, quotes or spaces, so a bracketed
    // display-name form fails. Text made only of separators gives no parts and fails too.
    const QStringList parts = t.split(split, Qt::SkipEmptyParts);
    return !parts.isEmpty() && std::all_of(parts.cbegin(), parts.cend(), [](const QString& a) {
        return address.match(a).hasMatch();
    });
}

}  // namespace

namespace ayarkey {
// Each key is its stored name, the default a first start writes (empty when none) and the check
// value() applies. nullptr accepts any text, as for the login, the old password and the
// compression word.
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
const SettingKey SeciliDatabaseler{QStringLiteral("Secili Databaseler"), {}, nullptr};
const SettingKey TumDatabaseler{QStringLiteral("Tum Databaseler"), QStringLiteral("0"), zeroOrOne};
// The default comes from the platform layer rather than fixed text, so it can differ between
// systems.
const SettingKey ServisHesabi{QStringLiteral("Servis Hesabi"), platform::defaultServerAccount(),
                              notEmpty};
const SettingKey SaklamaSuresi{QStringLiteral("Saklama Suresi"), QStringLiteral("0"), days};
const SettingKey Sifreleme{QStringLiteral("Sifreleme"), QStringLiteral("istenirse"), encryption};
const SettingKey SifreDosyada{QStringLiteral("Sifre Dosyada"), QStringLiteral("0"), zeroOrOne};
const SettingKey SertifikayaGuven{QStringLiteral("Sertifikaya Guven"), QStringLiteral("1"), zeroOrOne};
const SettingKey ArsivSifrelemeAlicilari{QStringLiteral("Arsiv Sifreleme Alicilari"), {}, recipients};

const SettingKey EpostaSunucusu{QStringLiteral("E-posta Sunucusu"), {}, mailServer};
const SettingKey EpostaKullanici{QStringLiteral("E-posta Kullanici"), {}, nullptr};
const SettingKey EpostaGonderen{QStringLiteral("E-posta Gonderen"), {}, mailAddresses};
const SettingKey EpostaAlicilar{QStringLiteral("E-posta Alicilar"), {}, mailAddresses};
const SettingKey EpostaNeZaman{QStringLiteral("E-posta Ne Zaman"), QStringLiteral("hata"), sendWhen};
const SettingKey WebKancasi{QStringLiteral("Web Kancasi"), {}, webUrl};
const SettingKey WebKancasiNeZaman{QStringLiteral("Web Kancasi Ne Zaman"), QStringLiteral("hata"),
                                   sendWhen};
const SettingKey OlcumKlasoru{QStringLiteral("Olcum Klasoru"), {}, notEmpty};
const SettingKey BildirimSertifikaDosyasi{QStringLiteral("Bildirim Sertifika Dosyasi"), {}, notEmpty};
const SettingKey UzakKopya{QStringLiteral("Uzak Kopya"), {}, remoteTarget};
const SettingKey S3Sunucusu{QStringLiteral("S3 Sunucusu"), {}, webUrl};
const SettingKey S3Bolgesi{QStringLiteral("S3 Bolgesi"), QStringLiteral("us-east-1"), notEmpty};
const SettingKey S3ErisimAnahtari{QStringLiteral("S3 Erisim Anahtari"), {}, notEmpty};
const SettingKey SftpAnahtarDosyasi{QStringLiteral("SFTP Anahtar Dosyasi"), {}, notEmpty};
const SettingKey SftpSunucuAnahtari{QStringLiteral("SFTP Sunucu Anahtari"), {}, hostKeyFingerprint};
const SettingKey S3SertifikaDosyasi{QStringLiteral("S3 Sertifika Dosyasi"), {}, notEmpty};
const SettingKey S3KilitGunu{QStringLiteral("S3 Kilit Gunu"), {}, days};
const SettingKey S3KilitTuru{QStringLiteral("S3 Kilit Turu"), QStringLiteral("GOVERNANCE"), lockMode};
// Read by the run (runRequestFor), which tells a word it does not know.
const SettingKey SikistirmaDuzeyi{QStringLiteral("Sikistirma Duzeyi"), QStringLiteral("dengeli"), nullptr};

// Built once on first call. A key missing from this list is skipped by anything that walks it,
// such as a save.
const QList<const SettingKey*>& all() {
    static const QList<const SettingKey*> keys = {
        &HedefSurucu,  &BackupPeriyodu, &ListeSirasi,  &YedeklemeSaati, &ServerAdi,
        &KullaniciAdi, &Sifre,          &Databaselemi, &EnSonYedekleme, &OdbcSurucusu,
        &SeciliDatabase, &SeciliDatabaseler, &TumDatabaseler, &ServisHesabi, &SaklamaSuresi, &Sifreleme, &SertifikayaGuven,
        &SifreDosyada, &ArsivSifrelemeAlicilari, &EpostaSunucusu, &EpostaKullanici,
        &EpostaGonderen, &EpostaAlicilar, &EpostaNeZaman, &WebKancasi, &WebKancasiNeZaman,
        &OlcumKlasoru, &BildirimSertifikaDosyasi, &UzakKopya, &S3Sunucusu, &S3Bolgesi,
        &S3ErisimAnahtari, &SftpAnahtarDosyasi, &SftpSunucuAnahtari, &S3KilitGunu,
        &S3KilitTuru, &S3SertifikaDosyasi, &SikistirmaDuzeyi};
    return keys;
}
}  // namespace ayarkey

// NativeFormat means the registry on Windows and a file elsewhere. The group stays open for the
// object's whole life, so every key name is relative to "Ayarlar".
SettingsStore::SettingsStore()
    : s_(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                     QStringLiteral("Morvane"), QStringLiteral("Morvane Backup"))) {
    s_->beginGroup(QStringLiteral("Ayarlar"));
}

// Closing the group and syncing here means changes reach storage even when the caller never calls
// sync().
SettingsStore::~SettingsStore() {
    s_->endGroup();
    s_->sync();
}

// A hand-written value with an unquoted comma reads back as a QStringList, and joining with ','
// restores the text, so "host,port" stays "host,port". An absent key gives an empty string.
QString SettingsStore::text(const SettingKey& key) const {
    const QVariant v = s_->value(key.name);
    if (v.metaType().id() == QMetaType::QStringList)
        return v.toStringList().join(QLatin1Char(','));
    return v.toString();
}

// An absent key and rejected text both give nothing, not the default. For example, "Backup
// Periyodu" stored as "7" fails period() and yields nullopt.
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

// Accepts a stored string list or a single string, which is read as one item. Items are trimmed
// and blank ones dropped, so [" a ", ""] gives ["a"] and an absent key gives an empty list.
QStringList SettingsStore::list(const SettingKey& key) const {
    const QVariant v = s_->value(key.name);
    QStringList out;
    const QStringList items = v.metaType().id() == QMetaType::QStringList ? v.toStringList()
                                                                         : QStringList{v.toString()};
    for (const QString& item : items)
        if (!item.trimmed().isEmpty()) out << item.trimmed();
    return out;
}

void SettingsStore::setList(const SettingKey& key, const QStringList& values) {
    s_->setValue(key.name, values);
}

void SettingsStore::remove(const SettingKey& key) {
    s_->remove(key.name);
}

// The status is read right after this sync, so false means the values did not reach storage.
bool SettingsStore::sync() {
    s_->sync();
    return s_->status() == QSettings::NoError;
}

QString SettingsStore::location() const {
    return s_->fileName();
}

// Only AccessError and FormatError get a reason; NoError returns an empty string, meaning the last
// sync succeeded.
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

// Opens a store of its own, so it needs no other SettingsStore. The destructor syncs once more
// after this check.
bool saveSetting(const SettingKey& key, const QString& value, QString* problem) {
    SettingsStore s;
    s.setValue(key, value);
    if (s.sync()) return true;
    if (problem) *problem = s.writeProblem();
    return false;
}

// toInt fails on fractions, empty text or a value beyond int range, and each of these gives
// nullopt.
std::optional<int> settingToInt(const QString& text) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok) return std::nullopt;
    return v;
}

}  // namespace morvane
