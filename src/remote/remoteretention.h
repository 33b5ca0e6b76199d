#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "archive/retention.h"
#include "log/detaillog.h"
#include "remote/remotestore.h"

namespace morvane::remote {

// The dated folders of the remote side as the local retention's decision
// sees them: each listed, its manifest (icerik.txt) fetched and read. A
// folder that could not be listed, or whose manifest could not be fetched,
// carries why, so that the decision leaves it alone.
std::optional<TransferFailure> scanRemote(RemoteStore& store, QList<BackupFolder>* out);

struct RemoteRetentionResult {
    QStringList deleted;  // folder names
    QStringList locked;   // folders the store keeps under Object Lock: told, no failure
    QStringList failed;   // folders that could not be deleted (a warning each)
    QStringList lines;    // what was written to the detail log, in order
    // The remote could not be looked at: nothing was deleted.
    std::optional<TransferFailure> failure;
};

// The clean-up of old copies on the remote, by the rule of the local folders
// (decideRetention, clockDoubt): only what a remote manifest lists goes, the
// manifest last; never the newest good copy of a database; never a folder
// without a manifest (a copy may be on its way), one with anything its
// manifest does not list, or one dated after today. An object the store
// keeps under its lock stays, is told "kilitli, tutuluyor" and is no
// failure; its folder keeps its manifest, so a later pass finishes the job.
// Does nothing when keepDays < 1. Blocking: on a worker only.
RemoteRetentionResult pruneRemote(RemoteStore& store, int keepDays, const QDate& today,
                                  const DetailLog& log, const QDate& runDate = {},
                                  const BackupHistory& history = {});

}  // namespace morvane::remote
