#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>
#include <memory>

namespace morvane::platform {

// A file that several processes of one user append to at the same time: the
// window, a --run-backup and the scheduler service all write the same logs in
// the program folder. Every change happens under an exclusive advisory lock
// on the file (flock; LockFileEx on Windows), so that what one process finds
// (the size, a torn tail, the need to move the file aside) is still true when
// it writes, and the handle is checked under that lock to still be the file
// at the path: a file moved aside or deleted and made anew by someone else
// (an older copy of the program clears a log that way) is left for the new
// one, so no write goes where nobody looks any more.
//
// The program folder may be shared and root runs the service, so the path is
// opened the way a path someone else could have put something at must be:
// a link there is never followed, and anything but a plain file with one name
// that belongs to this process's user is refused. A new file is the user's
// alone (0600).
class SharedAppendFile {
public:
    // The file while this process holds its lock.
    class Locked {
    public:
        // Its size now; -1 when the system cannot tell (errorString() says why).
        qint64 size();
        // Its last `n` bytes (fewer when it is shorter).
        QByteArray tail(qint64 n);
        // `bytes` at the end in one write. A write the system cut short is
        // taken back: the file is left as it was and false returned.
        bool append(QByteArrayView bytes);
        // Cuts the file to `size` bytes.
        bool truncate(qint64 size);
        // Pushes what was written to the disk.
        bool sync();
        // Renames the file to `newPath`, replacing what is there (a link there
        // is replaced, never followed). The work then runs once more, on the
        // file that now has the path, under that file's own lock.
        bool moveAside(const QString& newPath);
        // Turkish, without the path.
        QString errorString() const { return error_; }

    private:
        friend class SharedAppendFile;
        explicit Locked(SharedAppendFile& f) : f_(f) {}
        SharedAppendFile& f_;
        QString error_;
        bool movedAside_ = false;
    };

    SharedAppendFile();
    ~SharedAppendFile();
    SharedAppendFile(const SharedAppendFile&) = delete;
    SharedAppendFile& operator=(const SharedAppendFile&) = delete;

    // Opens the file at `path`, made (0600) when missing. False with `error`
    // (Turkish, without the path, leading with what to do when there is
    // something to do) when it cannot be opened or is refused.
    bool open(const QString& path, QString* error);
    bool isOpen() const;
    QString path() const { return path_; }
    void close();
    // The open file's size, without the lock (a glance: it may change at once).
    qint64 size() const;

    // Runs `work` with the file locked, after making sure the handle is the
    // file at the path (reopening it when not). Another process's lock is
    // waited for a few seconds at most: it is held only for one write, so a
    // longer wait is a process stopped while holding it, and a writer (the
    // window's thread among them) must not hang on it. Returns what `work`
    // returns; its error is in `error`. False with `error` also when the lock
    // or the file at the path cannot be had, and then `work` did not run.
    bool withLock(const std::function<bool(Locked&)>& work, QString* error);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
    QString path_;
};

}  // namespace morvane::platform
