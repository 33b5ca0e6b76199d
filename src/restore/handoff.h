#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

#include "database/dbtypes.h"

namespace morvane {

// The hand-off to the separate restore program: a list of the server's
// databases in ortakliste.ini and a connection text as the program's one
// argument. Both sides live here, so that what one writes the other reads.

// ---- The main program's side: writing the hand-off, starting the restore program.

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

// ---- The restore program's side: reading it back.
// What the main program hands over to the restore program, read back: the
// connection text (its one argument) and the database list in ortakliste.ini.

// The server, login and password of a connection text as restoreConnectionText()
// writes it. Values are read by the rules connectionValue() quotes for: an
// unquoted value ends at ';' and is trimmed; a value that starts with a quote
// runs to the matching quote, a doubled quote standing for one. Keys are
// compared without case; keys that name no server, login or password are
// ignored. Nothing (and `error` in Turkish) when the text cannot be read or
// names no server.
std::optional<ConnectionParams> parseConnectionText(const QString& text, QString* error = nullptr);

// The names of a hand-off file's bytes: one per line (CR LF, or LF alone),
// each in double quotes, Windows-1254. Empty lines are skipped; a line
// without its quotes is taken as it is.
QStringList parseHandOffList(const QByteArray& bytes);

// The most a hand-off file may hold: a name is at most 128 characters, and a
// server with thousands of databases writes some hundreds of kilobytes.
inline constexpr qint64 kMaxHandOffBytes = 16 * 1024 * 1024;

// The hand-off file at `path`; `found` tells whether there was one to read.
// Only a plain file of at most kMaxHandOffBytes is read (never a link
// followed, never a FIFO waited on); anything else is left unread and
// `error` says why, in Turkish, with the path.
QStringList readHandOffList(const QString& path, bool* found = nullptr, QString* error = nullptr);

}  // namespace morvane
