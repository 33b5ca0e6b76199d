#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace morvane {

// The list of archives a dated folder holds, kept in the folder itself as a
// small UTF-8 text file. Only what it lists is ever deleted by the clean-up of
// old backups, so a file the user puts in a dated folder is never lost.
//
// Format: lines starting with '#' are comments (the file begins with two: what
// the file is, and the column names); empty lines are ignored; every other line
// is one archive, eight or nine fields separated by a tab:
//
//   archive  kind  source  server  size  sha256  written  verified  [raw size]
//
//   archive   the archive's file name in the folder ("Muhasebe.z")
//   kind      "database" or "dosya"
//   source    the database's name, or the extra file's full path
//   server    the database's server; empty for an extra file
//   size      the archive's size in bytes, decimal
//   sha256    the archive's SHA-256, 64 lowercase hex digits
//   written   when the archive was written, to the second, ISO 8601 with the
//             UTC offset ("2024-01-06T23:00:05+03:00")
//   verified  "evet" when the archive was read back and checked, else "hayır"
//   raw size  the bytes the archive opens into, decimal: what a restore needs
//             room for (the gzip trailer tells it only modulo 4 GiB); lines
//             of older runs have no such field, and it may be empty
//   encryption  only on an encrypted archive's line (a tenth field): "age:"
//             and its recipients' public keys separated by commas, or
//             "age:parola" for a passphrase.
//   remote size, remote checksum, remote time
//             only once the archive's copy off the machine was confirmed
//             (fields eleven to thirteen; nine and ten are then written, empty
//             when they say nothing): the size the remote holds, decimal;
//             its checksum as the store gives it (S3's ETag), may be empty;
//             when the folder's copy was complete, its manifest sent last,
//             in the form of "written".
// A line has eight, nine, ten or thirteen fields; a plain archive's line of
// an older run keeps the eight every earlier copy of the program wrote.
//
// In archive, source and server a backslash, tab, line feed and carriage
// return are written as \\ \t \n \r, and a '#' that starts the line as \#,
// so any name round-trips.
struct ManifestEntry {
    enum class Kind { Database, File };

    QString archive;
    Kind kind = Kind::File;
    QString source;
    QString server;
    qint64 size = 0;
    QByteArray sha256;  // raw, 32 bytes: what QCryptographicHash::result() gives
    QDateTime written;  // invalid: updateManifest() puts the clock's now
    bool verified = false;
    qint64 rawSize = -1;  // what the archive opens into; -1: not recorded
    QString encryption;   // empty for a plain archive; see above
    // The copy off the machine, once confirmed (recordRemoteCopy); -1, empty
    // and invalid until then.
    qint64 remoteSize = -1;
    QString remoteChecksum;
    QDateTime remoteAt;

    // The remote copy holds this archive, as big as it is here.
    bool onRemote() const { return remoteSize == size && remoteAt.isValid(); }

    friend bool operator==(const ManifestEntry&, const ManifestEntry&) = default;
};

struct Manifest {
    enum class State {
        Missing,     // no manifest in the folder
        Read,        // read; `problems` names the lines that could not be
        Unreadable,  // there, but could not be read at all (see `error`)
    };

    State state = State::Missing;
    QList<ManifestEntry> entries;  // the well-formed lines, in file order
    QStringList problems;          // one Turkish text per bad line: "3. satır: ..."
    QString error;                 // why an Unreadable manifest could not be read

    // Read, and every line in it understood.
    bool complete() const { return state == State::Read && problems.isEmpty(); }
};

// The manifest's file name in every dated folder.
inline QString manifestFileName() {
    return QStringLiteral("icerik.txt");
}

// A manifest lists a handful of archives, a few hundred bytes each; anything
// this big is not one, and reading it whole would only cost memory.
inline constexpr qint64 maxManifestBytes() {
    return 16 * 1024 * 1024;
}

// Reads a dated folder's manifest; never throws or asserts on what it finds.
// The server's account may write a dated folder, so what is at the
// manifest's name is read only when it is a plain file (never a link
// followed, never a FIFO waited on) of at most maxManifestBytes().
Manifest readManifest(const QString& folder);

// The text of a manifest and back, for the file and the tests.
QByteArray formatManifest(const QList<ManifestEntry>& entries);
Manifest parseManifest(const QByteArray& text);

// Records a run's archives in the folder's manifest: a line for an archive of
// the same name is replaced in place, new ones are added at the end, and every
// other archive line, including lines it cannot understand, is kept as it was
// (comments give way to the two of a fresh file). The file is replaced whole,
// through a new file beside it (a link at its name is replaced, never
// written through), and made durable.
// Refuses (false, the manifest untouched) when the existing manifest cannot be
// read or an entry could not be read back: a name that is not a plain file
// name, a digest that is not 32 bytes. `error` then holds a Turkish line for
// the detail log: "<path> yazılamadı: <why>".
bool updateManifest(const QString& folder, const QList<ManifestEntry>& entries,
                    QString* error = nullptr);

// Every archive of the folder that is worth a copy off the machine (each
// verified one) is recorded as on the remote: nothing is left to send.
bool reachedRemote(const Manifest& manifest);

// What the remote holds of one archive once its copy is confirmed.
struct RemoteConfirmation {
    QString archive;
    qint64 size = -1;
    QString checksum;  // may be empty
};

// Records a folder's confirmed copy off the machine in its manifest: each
// verified archive the remote holds at the size listed here gets the remote
// size, checksum and `at` (when the copy, manifest last, was complete); the
// other lines stay as they are. As updateManifest, whose rules it follows.
bool recordRemoteCopy(const QString& folder, const QList<RemoteConfirmation>& confirmed,
                      const QDateTime& at, QString* error = nullptr);

}  // namespace morvane
