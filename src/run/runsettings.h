#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "database/dbtypes.h"
#include "platform/drives.h"
#include "run/backuprun.h"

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
// The settings as stored now.
ConnectionSettings storedConnectionSettings();
void applyConnectionSettings(ConnectionParams* p);
// The archives' encryption from the stored settings, for every front end. A
// value that cannot be read fails the run (`encryptionProblem`) rather than
// letting it write archives in the clear.
void applyArchiveSettings(RunRequest* r);

// The stored settings as the window reads them into its controls, for a
// process that has no window: the command line and the scheduler service.
// A value that is stored but means nothing gives way to what the window's
// control would show instead, and its key is named in `unreadable`.
struct StoredSettings {
    // Settings have been written at all (a first start of the window writes
    // them); without them there is nothing to back up.
    bool present = false;
    QString location;  // where they live, for messages
    // The run the button would start now, without the password (it comes
    // from the credential store): the database by its stored name, the drive
    // from "Hedef Surucu" with the window's present/absent rule, the extra
    // files from liste.ini, today's date for the dated folder.
    RunRequest request;
    // An older copy stored only the database's row in the list: the row the
    // first reading of the list names, when no name is stored.
    int legacyRow = 0;
    int period = 1;       // "Backup Periyodu", the slider's value
    QString time;         // "Yedekleme Saati", hh:mm
    QDateTime lastBackup;  // "En Son Yedekleme"; invalid when not known
    QStringList unreadable;
    bool listReadable = true;  // liste.ini could be read
    QString listProblem;       // why not, in Turkish, with the path
};

// Reads the settings now; `drives` is what the drive list would offer.
StoredSettings readStoredSettings(const QList<Drive>& drives);
StoredSettings readStoredSettings();

}  // namespace morvane
