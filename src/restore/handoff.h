#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

#include "backup/dbclient.h"

namespace morvane {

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
