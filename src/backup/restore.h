#pragma once

#include <QString>
#include <QStringList>

namespace morvane {

// The hand-off to the separate restore program: a list of the server's
// databases in ortakliste.ini and a connection text as the program's one
// argument. Nothing is read back.

// ProgramKlasoru + "ortakliste.ini".
QString handOffFilePath();

// The restore program beside our own executable ("MorvaneRestore.exe" on
// Windows, "MorvaneRestore" elsewhere), or what setRestoreProgram() chose.
QString restoreProgramPath();

// For tests: another program stands in for the restore program (empty
// restores the normal rule).
void setRestoreProgram(const QString& path);

// One value of an OLE DB connection text, quoted when it needs it, so that a
// value holding ';' or quotes cannot end itself early and add attributes.
QString connectionValue(const QString& value);

// The restore program's argument. The password is in it because that is how
// the restore program takes it.
QString restoreConnectionText(const QString& user, const QString& password, const QString& server);

// The hand-off file's bytes: each name in double quotes followed by CR LF, in
// Windows-1254.
QByteArray handOffContent(const QStringList& databases);

// Writes the hand-off file anew (a reader never sees half of it). On failure
// returns false and sets `error`.
bool writeHandOffFile(const QString& path, const QStringList& databases, QString* error);

struct RestoreResult {
    bool started = false;
    QString error;  // for the user, when not started
};

// The whole hand-off: checks that the restore program is there, writes the
// file, then starts the program with the connection text as its only
// argument. The program and its argument go to the system as a list, never
// through a shell, so spaces and quotes in either mean nothing there.
RestoreResult startRestore(const QStringList& databases, const QString& user,
                           const QString& password, const QString& server);

}  // namespace morvane
