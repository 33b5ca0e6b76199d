#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QSettings;

namespace morvane {

// One key of the per-user settings: its name, the value a first start stores
// (and the window's controls start with), and what a stored text must look
// like to mean anything. Every value is stored as a string.
struct SettingKey {
    QString name;
    QString defaultValue;
    bool (*accepts)(const QString& text) = nullptr;  // null: any text
};

// The settings table, section "Ayarlar". The original keys keep their
// original names; the ones added since are marked.
namespace ayarkey {
extern const SettingKey HedefSurucu;     // the target drive (or folder), as the list shows it
extern const SettingKey BackupPeriyodu;  // the period slider, 0..5
extern const SettingKey ListeSirasi;     // the selected database's 1-based row, when one was selected
extern const SettingKey YedeklemeSaati;  // the time of automatic backups, hh:mm
extern const SettingKey ServerAdi;       // the database server; empty only before a first start
extern const SettingKey KullaniciAdi;    // the database login
// Only an older installation has it: the password now lives in the
// credential store, and a value found here is moved there.
extern const SettingKey Sifre;
extern const SettingKey Databaselemi;    // the database switch, "0" or "1"
extern const SettingKey EnSonYedekleme;  // the last completed backup, general date-time text
extern const SettingKey OdbcSurucusu;    // added: the ODBC driver; empty = the platform's default
// Added: the database a run backs up, by name, so that a database created or
// dropped on the server (which moves the rows of the list) changes nothing.
extern const SettingKey SeciliDatabase;
// Added: the databases a run backs up, by name, in the list's order (a string
// list); "Secili Database" keeps the first of them for an older copy.
extern const SettingKey SeciliDatabaseler;
// Added: "1" backs up every user database the server has when the run starts
// (all but master, model, msdb and tempdb) instead of the names; "0" by default.
extern const SettingKey TumDatabaseler;
// Added: the account the database server writes its backup files as
// ("mssql" on Linux), given its rights on every dated folder.
extern const SettingKey ServisHesabi;
// Added: how many days of dated folders to keep, a whole number; 0 keeps everything.
extern const SettingKey SaklamaSuresi;
// Added: how the connection is encrypted: "kapali", "istenirse" (what the
// server offers; the default) or "zorunlu"; and whether the server's
// certificate is trusted without being checked ("1", the default, for a
// default installation's self-signed certificate, or "0").
extern const SettingKey Sifreleme;
// Added: "1" keeps a copy of the password in the user's private file beside
// the credential store, so that backups run with nobody logged in (a
// desktop's store stays locked until someone logs in); "0" by default, and
// on by itself while the scheduler service is enabled.
extern const SettingKey SifreDosyada;
extern const SettingKey SertifikayaGuven;
// Added: the age public keys ("age1…", separated by spaces or commas) every
// archive is encrypted for; or the word archivePassphraseWord() alone: every
// archive is encrypted with the passphrase kept as the secret "arsiv"
// (SecretKeeper); empty: archives are not encrypted.
extern const SettingKey ArsivSifrelemeAlicilari;
// Added: telling someone when nobody is at the desk (src/notify). The mail
// server as a URL, "smtps://host:465" or "smtp://host:587"; its login (the
// password is the named secret "smtp", never a setting); the sender; one or
// more recipients, separated by commas or spaces; and when a mail goes:
// "hata" (failures and gaps, the default) or "hepsi" (every run).
extern const SettingKey EpostaSunucusu;
extern const SettingKey EpostaKullanici;
extern const SettingKey EpostaGonderen;
extern const SettingKey EpostaAlicilar;
extern const SettingKey EpostaNeZaman;
// Added: a URL that gets each notice as a JSON POST, and when ("hata", "hepsi").
extern const SettingKey WebKancasi;
extern const SettingKey WebKancasiNeZaman;
// Added: the folder the metrics file for the node exporter's textfile collector goes into.
extern const SettingKey OlcumKlasoru;
// Added: a certificate file (PEM) the mail server and the web hook are checked
// against instead of SSL_CERT_FILE or the system's authorities.
extern const SettingKey BildirimSertifikaDosyasi;
// Added: the copy off the machine (src/remote). "Uzak Kopya" is where it goes,
// s3://bucket/prefix or sftp://user@host:port/path; empty: no copy. For S3:
// the endpoint (an https:// URL; empty: the provider of the region), the
// region, the access key (the secret key is the named secret "s3"). For
// SFTP: the private key file (or the named secret "sftp", a password) and
// the server's host-key fingerprint, "SHA256:...", which a copy must match.
extern const SettingKey UzakKopya;
extern const SettingKey S3Sunucusu;
extern const SettingKey S3Bolgesi;
extern const SettingKey S3ErisimAnahtari;
extern const SettingKey SftpAnahtarDosyasi;
extern const SettingKey SftpSunucuAnahtari;
// Added: a PEM file the S3 endpoint's certificate is checked against (a
// store with its own authority); empty: SSL_CERT_FILE or the machine's.
extern const SettingKey S3SertifikaDosyasi;
// Added: S3 Object Lock on every copy: the days the store keeps it from
// deletion (empty or 0: no lock) and how, "GOVERNANCE" (the default: an
// account with the special right may still lift it) or "COMPLIANCE" (nobody
// can, until the date). The bucket must have been made with Object Lock on.
extern const SettingKey S3KilitGunu;
extern const SettingKey S3KilitTuru;
// Added: how hard the archives are compressed: "dengeli" (the default),
// "hizli" or "siki". Another word gives the default, and each run says so in
// the detail log.
extern const SettingKey SikistirmaDuzeyi;
// Every key above, in the order a save writes them.
const QList<const SettingKey*>& all();
}  // namespace ayarkey

// "parola": in "Arsiv Sifreleme Alicilari" instead of keys (in any case).
inline QString archivePassphraseWord() {
    return QStringLiteral("parola");
}
inline bool meansArchivePassphrase(const QString& recipientsText) {
    return recipientsText.trimmed().compare(archivePassphraseWord(), Qt::CaseInsensitive) == 0;
}

// The per-user settings store: organisation "Morvane", application
// "Morvane Backup", group "Ayarlar". Tests redirect it with QSettings::setPath.
class SettingsStore {
public:
    SettingsStore();
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The stored text; the empty string for an absent key. A value the store
    // reads as a list (an unquoted "host,port" written by hand) comes back as
    // the text it holds.
    QString text(const SettingKey& key) const;
    // The stored text when it is there and means something for its key.
    std::optional<QString> value(const SettingKey& key) const;
    bool contains(const SettingKey& key) const;
    void setValue(const SettingKey& key, const QString& value);
    // A key that holds a list (a QSettings string list; one item written by
    // hand reads as that item). Empty entries are left out.
    QStringList list(const SettingKey& key) const;
    void setList(const SettingKey& key, const QStringList& values);
    void remove(const SettingKey& key);
    // Writes everything out; false when the store could not be written.
    bool sync();
    // Why the last sync() failed, as the user is told it (what to do first);
    // empty when the store was written.
    QString writeProblem() const;

    // Where the values live (a file on Linux, a registry path on Windows).
    QString location() const;

private:
    std::unique_ptr<QSettings> s_;
};

// One value written on its own (the run's "En Son Yedekleme"). False when the
// store could not be written; `problem` then says why (writeProblem()).
bool saveSetting(const SettingKey& key, const QString& value, QString* problem = nullptr);

// A stored whole number ("  3 " reads as 3); nothing for text that is not one.
std::optional<int> settingToInt(const QString& text);

}  // namespace morvane
