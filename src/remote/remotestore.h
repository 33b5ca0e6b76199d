#pragma once

#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <optional>

#include "notify/transfer.h"

namespace morvane::remote {

// Why a copy off the machine failed, in the form the notifications use: what
// to do (a Turkish sentence), what happened, and whether trying again may help
// (a time-out, a 5xx, a dropped connection) or not (a wrong key, no such
// bucket, a host key that does not match).
using notify::RetryPolicy;
using notify::TransferFailure;

// One file on the remote side, its name relative to the folder it was listed in.
struct RemoteObject {
    QString name;
    qint64 size = -1;
    QString checksum;  // S3: the ETag without quotes; empty where the store gives none
};

// Bytes of the current copy sent so far, of `total`.
using Progress = std::function<void(qint64 sent, qint64 total)>;

// Where the copies go: an S3 bucket under a prefix, a folder on an SFTP
// server. Folders are the dated folders' names ("20260301"); every call may
// block for as long as the network takes, so only a worker calls them.
class RemoteStore {
public:
    virtual ~RemoteStore() = default;
    // What one dated folder on the remote side holds; an empty list when it is not there.
    virtual std::optional<TransferFailure> list(const QString& folder, QList<RemoteObject>* out) = 0;
    // Before a folder is copied: clears what an interrupted earlier copy of it
    // left behind (an unfinished multipart upload, a temporary file) and makes
    // the folder where a folder has to exist.
    virtual std::optional<TransferFailure> prepare(const QString& folder) = 0;
    // Copies `size` bytes of `source` (open, seekable, at any position) to
    // `folder/name`, then confirms the size (and checksum where the store
    // gives one) of what arrived; `confirmed` gets that.
    virtual std::optional<TransferFailure> upload(QIODevice& source, qint64 size,
                                                  const QString& folder, const QString& name,
                                                  const Progress& progress,
                                                  RemoteObject* confirmed) = 0;
    // How the user is shown a remote path ("s3://yedek/ofis/20260301/Muhasebe.z").
    virtual QString describe(const QString& folder, const QString& name) const = 0;

    // What the clean-up of old remote copies needs. A store that cannot do it
    // says so, and the clean-up leaves the remote alone.
    // The folders directly under the target, by name.
    virtual std::optional<TransferFailure> listFolders(QStringList* out) {
        out->clear();
        return unsupported();
    }
    // A small file whole (a remote manifest), at most `cap` bytes; `found`
    // false when there is none.
    virtual std::optional<TransferFailure> fetch(const QString& folder, const QString& name,
                                                 qint64 cap, QByteArray* out, bool* found) {
        Q_UNUSED(folder) Q_UNUSED(name) Q_UNUSED(cap)
        out->clear();
        *found = false;
        return unsupported();
    }
    // Deletes `folder/name`; one already gone is deleted. `locked` is set
    // when the store keeps it under a retention it will not lift (S3 Object
    // Lock): no failure, the copy simply stays until its date.
    virtual std::optional<TransferFailure> remove(const QString& folder, const QString& name,
                                                  bool* locked) {
        Q_UNUSED(folder) Q_UNUSED(name)
        *locked = false;
        return unsupported();
    }
    // Removes a folder emptied by remove(); nothing to do where folders are
    // only prefixes of names.
    virtual std::optional<TransferFailure> removeFolder(const QString& folder) {
        Q_UNUSED(folder)
        return std::nullopt;
    }

protected:
    static TransferFailure unsupported() {
        return TransferFailure{QStringLiteral("Eski uzak kopyaları deponun kendi aracıyla silin"),
                               QStringLiteral("bu depo eski kopyaların silinmesini desteklemiyor"),
                               false};
    }
};

}  // namespace morvane::remote
