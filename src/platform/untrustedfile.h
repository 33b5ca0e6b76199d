#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <functional>
#include <memory>

namespace morvane::platform {

// Files at paths where someone else could have put something first: a dated
// folder the database server's account may write, a program folder others
// share, a name anyone can compute. A process run by root that opened such a
// path the plain way would follow a planted link to a file of someone else's,
// read /dev/zero until its memory ran out, or wait for ever on a FIFO. So:
// the last name is never followed when it is a link, the open never waits,
// and only a regular file is taken.

struct UntrustedFile {
    enum class Outcome {
        Opened,   // a regular file, open for reading
        Missing,  // nothing at the path
        Refused,  // something there that is not to be read (see `error`)
    };
    Outcome outcome = Outcome::Missing;
    std::unique_ptr<QFile> file;  // open for reading when Opened
    qint64 size = 0;              // its size when opened
    bool ownedByUs = true;        // the process's user owns it
    bool othersMayRead = false;   // its group or everyone may read (or write) it
    bool otherNames = false;      // it has other names too (hard links)
    // Its owner is this process's user, root, or the owner of the folder it
    // is in: nobody else makes the program's files. Otherwise `owner` names
    // the owner.
    bool trustedOwner = true;
    QString owner;
    QString error;                // Turkish, without the path: why it was refused
};

// Opens `path` for reading as a file someone else could have planted.
UntrustedFile openUntrusted(const QString& path);

struct UntrustedRead {
    UntrustedFile::Outcome outcome = UntrustedFile::Outcome::Missing;
    QByteArray data;
    QString error;  // Turkish, without the path
    bool ownedByUs = true;
    bool othersMayRead = false;
};

// Reads such a file whole, refusing one above `maxBytes` before reading it:
// what it is for decides how large a real one can be, and nothing above that
// may cost memory. A file with other names too is refused as well (a hard
// link to a file of someone else's is not ours to read out and copy on), and
// so is one whose owner is not trusted (see UntrustedFile::trustedOwner).
UntrustedRead readUntrusted(const QString& path, qint64 maxBytes);

// Who may read a file written by replaceFile().
enum class FileRights {
    Private,  // the user alone (0600)
    Usual,    // as the umask and the folder's default rights give
};

// Replaces the file at `path` with what `fill` writes, the way a path someone
// else could have put a link at must be written: into a new file of this
// process's own beside it (created exclusively, never through a link, with
// its final rights before the first byte), pushed to the disk, then renamed
// over the path. A link at the path is replaced, never written through; a
// crash leaves the old file or the new one. `fill` returns false to give up
// (its device's error is then the reason). On failure the path is untouched
// and `error` says why, in Turkish.
bool replaceFile(const QString& path, FileRights rights,
                 const std::function<bool(QFileDevice&)>& fill, QString* error);

// Creates an empty file at `path` when nothing is there, never through a link.
bool createEmptyFile(const QString& path, FileRights rights, QString* error);

// The login name of a user id, or the number when the system knows no name
// for it: how a refusal names the owner of what it found.
QString userNameOf(unsigned uid);

}  // namespace morvane::platform
