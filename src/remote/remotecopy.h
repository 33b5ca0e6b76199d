#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>

#include "archive/manifest.h"
#include "remote/remotestore.h"

namespace morvane::remote {

// "Uzak Kopya": where the copy off the machine goes.
struct RemoteTarget {
    enum class Kind { S3, Sftp };
    Kind kind = Kind::S3;
    QString bucket;  // s3://bucket/prefix
    QString prefix;  // without slashes at its ends; may be empty
    QString user;    // sftp://user@host:port/path
    QString host;
    int port = 22;
    QString path;    // the folder on the server, absolute
};

// Reads the setting: nothing, without a problem, for an empty text (no copy);
// nothing with `problem` (Turkish, what to do first) for one that is not a
// usable s3:// or sftp:// address.
std::optional<RemoteTarget> parseRemoteTarget(const QString& text, QString* problem);

// The archives of a manifest the remote folder lacks (absent, or of another
// size: a copy cut short), in the manifest's order. Only verified archives
// are copied: one that was not checked is no backup to keep off the machine.
QStringList missingOnRemote(const QList<ManifestEntry>& local, const QList<RemoteObject>& remote);

// The sentence a failed copy is reported with: what to do first, then that
// the local backup is there and the copy is not, then what happened.
QString failureReason(const TransferFailure& failure);

struct CopyOutcome {
    QStringList copied;               // what went this time, the manifest last
    QList<RemoteObject> confirmed;    // each with the size (and checksum) the remote holds
    std::optional<TransferFailure> failure;
    bool ok() const { return !failure.has_value(); }
};

// Copies a dated folder to the remote: what the remote lacks of the archives
// its manifest lists, each streamed from disk and confirmed, then the
// manifest, last, so that a remote folder with a manifest is complete. The
// local folder is only read. On a worker thread only: it blocks.
class RemoteCopy {
public:
    RemoteCopy(RemoteStore& store, const std::atomic_bool* cancel = nullptr);
    // `folder` is the local dated folder ("/yedek/MorvaneBackup/20260301");
    // `progress` gets the bytes sent of what this call copies.
    CopyOutcome copyFolder(const QString& folder, const Progress& progress = {});

private:
    RemoteStore& store_;
    const std::atomic_bool* cancel_;
};

}  // namespace morvane::remote
