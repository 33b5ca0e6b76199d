#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

#include "archive/retention.h"
#include "common/background.h"
#include "log/detaillog.h"
#include "remote/remotestore.h"
#include "run/runstep.h"

namespace morvane {

struct RunRequest;

// What one pass of the copy off the machine came to.
struct RemoteCopyResult {
    bool ok = true;
    QString reason;         // the Turkish reason of a failure (failureReason); empty when ok
    QStringList folders;    // the dated folders now on the remote, in the order copied
};

// Where a pass stands: the folder under way (its name), its number among
// those to copy and their count, the bytes of it sent and its total.
using RemoteCopyProgress =
    std::function<void(const QString& folder, int number, int count, qint64 sent, qint64 total)>;

// The dated folders a pass copies: of those whose manifest does not record
// all their verified archives as on the remote, the run's own (`runDate`),
// then the earlier ones (a copy that failed, a run before "Uzak Kopya" was
// set), oldest first. Folders that are links, dated after the run, or
// without a readable manifest are left out.
QStringList foldersToCopy(const QString& root, const QDate& runDate);

// Copies those folders to `store` with RemoteCopy (what the remote lacks,
// the manifest last), and records each confirmed copy in the folder's
// manifest (recordRemoteCopy): the remote's size and checksum of each archive
// and the time from the clock. Stops at the first folder that fails. Blocks:
// on a worker only.
RemoteCopyResult copyOffMachine(remote::RemoteStore& store, const QString& root,
                                const QDate& runDate, const DetailLog& log,
                                const std::atomic_bool* cancel = nullptr,
                                const RemoteCopyProgress& progress = {});

// The copy off the machine ("Uzak Kopya"), after a run whose archives are
// verified (or whose only failures were whole databases, as for the
// retention): before the retention, which keeps every folder not yet copied.
// After a good copy the remote's old copies go by the local folders' rule
// ("Saklama Suresi", pruneRemote); what it cannot delete is a warning in the
// detail log, never the run's failure. Runs on a worker; deleting the step
// cancels the copy. A copy that fails
// fails the run with the reason that says the local backup is ready and the
// copy is not; the local archives stay as they are, and the next run copies
// what the remote lacks.
class RemoteCopyStep : public RunStep {
    Q_OBJECT
public:
    explicit RemoteCopyStep(const RunRequest& request);
    QString name() const override { return QStringLiteral("Uzak kopya"); }
    void start(const RunOutcome& outcome) override;
    bool failsRun() const override { return true; }

    static QString textCopying() { return QStringLiteral("UZAK KOPYA GÖNDERİLİYOR..."); }
    // The environment variable that lowers the size above which an S3 copy is
    // sent in parts (bytes): a large archive's path is checked without one.
    static const char* partThresholdVariable() { return "MORVANE_S3_PARCA_ESIGI"; }

private:
    void finish(bool ok, const QString& reason);

    QString root_;
    QDate date_;
    int keepDays_;
    BackupHistory history_;
    QString target_;
    QString secret_;
    DetailLog log_;
    BackgroundTask task_;
};

}  // namespace morvane
