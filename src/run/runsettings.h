#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "database/dbtypes.h"
#include "platform/drives.h"
#include "profile/backupprofile.h"
#include "run/backuprun.h"

namespace morvane {

// The connection settings as stored now.
ConnectionSettings storedConnectionSettings();
void applyConnectionSettings(ConnectionParams* p);

// The run a profile asks for, on `date` (which names the dated folder),
// without the password (it comes from the credential store or the window's
// box). The one place a run is made of the user's choices: the window's
// button, the command line and the scheduler service all go through it. The
// archives' encryption is read from the profile: recipients that cannot be
// read fail the run (`encryptionProblem`) rather than letting it write
// archives in the clear.
RunRequest runRequestFor(const BackupProfile& p, const QDate& date);

// The stored profile as a run, for a process that has no window: the
// command line and the scheduler service.
struct StoredSettings {
    BackupProfile profile;
    bool present = false;
    QString location;  // where they live, for messages
    // The run the button would start today (runRequestFor).
    RunRequest request;
    // An older copy stored only the database's row in the list: the row the
    // first reading of the list names, when no name is stored.
    int legacyRow = 0;
    int period = 1;
    QString time;
    QDateTime lastBackup;
    QStringList unreadable;  // the keys whose stored value means nothing
    bool listReadable = true;
    QString listProblem;
};

// Reads the profile now; `drives` is what the drive list would offer.
StoredSettings readStoredSettings(const QList<Drive>& drives);
StoredSettings readStoredSettings();
StoredSettings storedSettingsFrom(BackupProfile p);

}  // namespace morvane
