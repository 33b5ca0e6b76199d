#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "common/background.h"
#include "database/dbtypes.h"

class QTimer;

namespace morvane {

namespace odbc {
class Canceller;
}

// Blocking operations, for worker threads; `cancel` may be set from another thread.
// Any one statement, drained until the server has nothing more, its rows and
// messages kept. `longRunning` (a backup, a restore): no time-out while the
// server keeps reporting, `silenceLimitSec` once it says nothing; otherwise a
// short time-out.
DbResult runStatement(const ConnectionParams& p, const QString& sql,
                      const std::function<void(int percent)>& progress, bool longRunning,
                      const std::atomic_bool* cancel = nullptr);
DbResult listDatabases(const ConnectionParams& p, QList<DatabaseRow>* rows,
                       const std::atomic_bool* cancel = nullptr);
// Counts as done only when every result has been drained without an error.
DbResult backupDatabase(const ConnectionParams& p, const QString& database, const QString& diskPath,
                        const std::function<void(int percent)>& progress,
                        const std::atomic_bool* cancel = nullptr);

// The statements, built safely from the user's values (names in brackets
// with "]]", paths in N'...' with "''").
QString backupStatement(const QString& database, const QString& diskPath);
// The server reads a backup file back, checksums included.
QString verifyStatement(const QString& diskPath);

// One database operation on a worker thread; the results come back as queued
// signals on the thread that created the task. Deleting the task cancels the
// operation (the worker finishes in the background and cleans up).
class DbTask : public QObject {
    Q_OBJECT
public:
    static DbTask* listDatabases(const ConnectionParams& p, QObject* parent = nullptr);
    static DbTask* backup(const ConnectionParams& p, const QString& database,
                          const QString& diskPath, QObject* parent = nullptr);
    // Any statement, as runStatement(); its rows come in the result.
    static DbTask* statement(const ConnectionParams& p, const QString& sql, bool longRunning,
                             QObject* parent = nullptr);
    ~DbTask() override;
    void cancel();

signals:
    void progress(int percent);
    void finished(const morvane::DbResult& result, const QList<morvane::DatabaseRow>& rows);

private:
    explicit DbTask(QObject* parent);
    // Lets the driver call go when it has said nothing for the statement's
    // limit (seconds; 0: none) and then for ConnectionParams::cancelLimitSec.
    void watch(const ConnectionParams& p, qint64 statementLimitSec);
    void done(const DbResult& r, const QList<DatabaseRow>& rows);
    // Shared with the worker, which the driver may keep busy after the task is gone.
    std::shared_ptr<odbc::Canceller> canceller_;
    BackgroundTask task_;
    QTimer* watchdog_ = nullptr;
    qint64 limitMs_ = 0;
    qint64 silenceSec_ = 0;
    int cancelSec_ = 0;
    bool abandoned_ = false;
};

}  // namespace morvane

