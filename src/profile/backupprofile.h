#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "database/dbtypes.h"
#include "platform/drives.h"

namespace morvane {

// What the stored settings add to a connection beyond the three boxes of the
// window: the ODBC driver ("ODBC Surucusu"), the encryption ("Sifreleme") and
// whether the server's certificate is trusted ("Sertifikaya Guven"). The
// window, the command line, the scheduler service and the restore program
// (its window and its command line, handed a connection or not) all connect
// the same way.
struct ConnectionSettings {
    QString driver;
    ConnectionParams::Encryption encryption = ConnectionParams::Encryption::Request;
    bool trustServerCertificate = true;
    void applyTo(ConnectionParams* p) const;
};

// The copy of every backup kept off this machine: "Uzak Kopya", edited by
// hand like the archives' recipients (the stores' other settings are read
// where the copy is made, src/remote/remotesettings.h).
struct OffsiteCopy {
    bool enabled = false;
    QString target;  // s3://bucket/prefix or sftp://user@host:port/path, as stored
};

// Who is told, besides the person at this machine, and how. The channels
// themselves are read where they are used (notify::readNotifySettings); the
// run needs only where its metrics file goes.
struct AlertChannels {
    QStringList recipients;
    QString metricsFolder;  // "Olcum Klasoru"; empty: no metrics file
};

// One extra file of liste.ini: its name, its path and its size as the list shows it.
struct ListedFile {
    QString name;
    QString path;
    QString size;
    friend bool operator==(const ListedFile&, const ListedFile&) = default;
};

// Why `name` cannot be one of the databases a person chooses (tempdb: the
// server rebuilds it at each start and refuses to back it up); empty when it can.
QString chooseableDatabase(const QString& name);

// A stored value that means nothing for its key, and what is used instead.
struct UnreadableSetting {
    QString key;
    QString stored;  // the stored text
    QString shown;   // what the control shows and a run uses, in the stored form
};

// Everything a run and the schedule need, as one value: what the window's
// controls show, what the command line and the scheduler service back up.
// Loaded and saved by ProfileStore; the settings keys and their stored forms
// are the table's (src/settings/settingsstore.h).
struct BackupProfile {
    // The server and the way to it.
    QString server;  // "Server Adi"
    QString login;   // "Kullanici Adi"; the password lives with PasswordKeeper
    ConnectionSettings connection;
    QString serverAccount;  // "Servis Hesabi": given its rights on every dated folder

    // What is backed up.
    bool databaseOn = true;  // "Databaselemi", the switch chkFrame
    // "Secili Databaseler": the databases by name, in the list's order; an
    // older copy's "Secili Database" when only that is stored. tempdb is
    // never one of them (chooseableDatabase).
    QStringList databases;
    // "Tum Databaseler": every database of the server but the system's,
    // taken afresh at each run, whatever is created later.
    bool allUserDatabases = false;
    // "Liste Sirasi": the 1-based row of the first chosen database in the
    // list. Loaded only when no name is stored (an older copy's settings: the
    // first reading of the list names it); saved from a chosen row.
    int listRow = 0;
    QList<ListedFile> extras;  // liste.ini
    bool extrasReadable = true;
    QString extrasProblem;  // why liste.ini could not be read, in Turkish, with the path

    // Where to, and for how long.
    Drive target;       // "Hedef Surucu"
    int keepDays = 0;   // "Saklama Suresi"; 0 keeps everything
    QString archiveRecipients;  // "Arsiv Sifreleme Alicilari", as stored
    QString compressionLevel;   // "Sikistirma Duzeyi", as stored; empty when not

    // When.
    int period = 1;                  // "Backup Periyodu", the slider's value
    QString time = QStringLiteral("19:00");  // "Yedekleme Saati", hh:mm
    QDateTime lastBackup;            // "En Son Yedekleme"; invalid when not known

    OffsiteCopy offsite;
    AlertChannels alerts;

    // Where it came from.
    bool present = false;  // settings have been written at all (a first start writes them)
    QString location;      // where they live, for messages
    QList<UnreadableSetting> unreadable;

    // The first chosen database; empty when none is chosen.
    QString database() const { return databases.value(0); }
    void setDatabase(const QString& name) { databases = name.isEmpty() ? QStringList() : QStringList{name}; }
    QStringList unreadableKeys() const;
};

// The profile over the settings table and the extra-file list. A stored
// value that means nothing gives way to what the window's control would show
// (the key's first-start value) and is listed in `unreadable`; a save leaves
// such a value as it is stored until the user changes it.
class ProfileStore {
public:
    // Reads the profile now; `drives` is what the drive list would offer.
    // Without stored settings, `present` is false and the values are the
    // first start's.
    static BackupProfile load(const QList<Drive>& drives);
    static BackupProfile load();

    // The connection settings alone (the restore program reads only these).
    static ConnectionSettings connectionSettings();
    // The values no control shows, which only a hand edits (the driver, the
    // encryption, the certificate rule, the server's account, the archives'
    // recipients), read afresh into `p`: a window open for days runs with
    // what the file says now.
    static void refreshHandEdited(BackupProfile* p);

    // Writes the user's choices: everything but the password, the last
    // backup and the values only a hand edits. False when the store could
    // not be written; `problem` then says why, for the user.
    static bool save(const BackupProfile& p, QString* problem = nullptr);
    // A first start: the choices and "En Son Yedekleme".
    static bool saveFirstStart(const BackupProfile& p, QString* problem = nullptr);

    // The extra-file list (liste.ini in the program folder).
    static QString extrasPath();
    static bool saveExtras(const QList<ListedFile>& rows, QString* problem = nullptr);
};

}  // namespace morvane
