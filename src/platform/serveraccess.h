#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace morvane::platform {

// The account the database server runs under and writes its backup files as
// (on Linux the user `mssql`; on Windows the service's own account).
QString defaultServerAccount();

// Whether that account exists on this machine. When it does not, the server
// runs under another account (or on another machine) and nothing is granted.
bool serverAccountExists(const QString& account);

// What the database server's account may do in a folder of ours, for as long
// as it needs to and no longer: a server that is broken into hands its
// account to whoever broke in, and that account must not keep a way into
// the backups. On Linux POSIX ACL entries; nothing to do on Windows
// (untested there): a folder made under a drive's root inherits rights the
// service has. Destroying a grant takes back what it still holds.
class ServerGrant {
public:
    ServerGrant();
    ~ServerGrant();
    ServerGrant(const ServerGrant&) = delete;
    ServerGrant& operator=(const ServerGrant&) = delete;

    // Makes `folder` a place where `account` can create and write a file:
    // an entry for the account on the folder, and a default ACL under which
    // the file it makes is readable by us and by nobody else (a default ACL
    // replaces the server's umask). Every parent the account cannot pass gets
    // a traverse-only entry. Only folders we own are changed, whoever we are;
    // where the account can already pass and write (a FAT disk mounted for
    // it) nothing is. `changes` lists each folder changed. Returns an empty
    // string when the account can work there, otherwise one Turkish sentence
    // that tells what to do and names the account and the folder; nothing
    // stays changed then.
    QString grant(const QString& folder, const QString& account, QStringList* changes);

    // The server has written its file and from now on only reads it back:
    // it keeps a way to the file, but can no longer create, rename or remove
    // anything in the folder, and new files there are no longer its.
    // Returns what could not be narrowed, one line each.
    QStringList narrow();

    // Takes back every entry the grant made, restoring what each folder had
    // before. `taken` lists each folder given back; returns what could not
    // be, one line each.
    QStringList revoke(QStringList* taken = nullptr);

    // Whether anything is still granted.
    bool active() const;

    // Forgets what was granted, which then stays: for a folder that goes as
    // a whole once the server is done.
    void keep();

private:
    struct Change;
    std::vector<Change> changes_;
    QString account_;
};

// Grants for good (see ServerGrant::grant): for a folder that is removed,
// entries and all, once the server is done with it.
QString grantServerAccess(const QString& folder, const QString& account, QStringList* changes);

// How a folder a run writes into stands.
enum class FolderOwner {
    Us,       // a folder, ours
    Other,    // a folder of another user (or, on a FAT disk, of whom the mount says)
    Link,     // a symbolic link, whoever made it: never followed
    Missing,  // not there, or not a folder
};
// `owner` gets the owner's name when it is not us.
FolderOwner folderOwner(const QString& folder, QString* owner = nullptr);

// Makes a folder of ours its owner's alone: mode 0700, no ACL entries beyond
// the mode, no default ACL. False, with the reason, when the folder is not
// ours or its file system keeps no such rights (FAT, exFAT).
bool makeFolderPrivate(const QString& folder, QString* why);

// Makes an open file of ours its owner's alone: mode 0600, no ACL entries
// beyond the mode (a folder's default ACL may have given it some). A file
// system that keeps no rights (FAT, exFAT) is left as its mount says; false,
// with the reason, only when one that keeps them refuses.
bool keepFileToOwner(int fd, QString* why);

// Whether `path` is a plain file with one name: not a symbolic link, not a
// hard link to a file that lives elsewhere too.
bool isPlainFile(const QString& path);

// Opens for reading a file the server's account writes (its raw backup, still
// growing): never through a link, never waiting on a FIFO, and only a plain
// file with one name. -1 otherwise, or when it is not there yet.
int openServersFile(const QString& path);
// Whether `path` names, without following a link, the file open as `fd`.
bool isFileAt(int fd, const QString& path);

}  // namespace morvane::platform
