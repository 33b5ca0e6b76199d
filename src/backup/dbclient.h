#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "common/background.h"

class QTimer;

namespace morvane {

namespace odbc {
class Canceller;
}

// What the user typed in the window, plus the driver to use.
struct ConnectionParams {
    QString server;  // as SQL Server users type it: (local), ., host, host\instance, host,port
    QString user;
    QString password;
    QString driver;  // ODBC driver name; empty = the platform's first SQL Server driver
    // How the connection is encrypted. A real server encrypts at least the
    // login (with a self-signed certificate when none is installed) and may
    // require the whole session; Microsoft's newer drivers encrypt and check
    // the certificate unless told otherwise.
    enum class Encryption {
        Off,      // nothing (a server that requires encryption refuses)
        Request,  // what the server offers: the login at least, the default
        Require   // the whole session, or no connection
    };
    Encryption encryption = Encryption::Request;
    // Trust the server's certificate without checking it against the
    // machine's certificate authorities: what a default installation, whose
    // certificate is self-signed, needs.
    bool trustServerCertificate = true;
    int loginTimeoutSec = 15;
    // A backup has no time limit while the server reports progress (it does
    // so every percent); this long without any message from the server ends
    // it as a failure. Half an hour: far more than one percent of a large
    // database takes, far less than a night.
    int silenceLimitSec = 30 * 60;
    // After a limit the driver sends the server a cancel; a server that has
    // hung never answers it. This much longer without a word, a DbTask lets
    // the connection go and fails.
    int cancelLimitSec = 2 * 60;
};

// One message from the server or the driver, informational ones included.
struct DbMessage {
    int native = 0;
    QString sqlState;
    QString text;
    bool error = false;  // an error (SQL_ERROR), not an informational message
};

struct DbResult {
    bool ok = false;
    bool cancelled = false;
    QList<DbMessage> messages;
    // The rows of every result set, as text; NULL is a null string.
    QList<QStringList> rows;
    // The reason for the user: a Turkish sentence for the common causes and
    // the server's first real error with its number beside it
    // (explainDbFailure). Empty when ok.
    QString errorText() const;
};

struct DatabaseRow {
    QString name;
    std::optional<qint64> sizeKb;  // sp_databases reports kilobytes; NULL above 2 TB
};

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

Q_DECLARE_METATYPE(morvane::DbResult)
Q_DECLARE_METATYPE(morvane::DatabaseRow)
