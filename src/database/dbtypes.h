#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <optional>

namespace morvane {

// The values that travel between the database client and everyone above it
// (the run, the restore, the windows), apart from the client itself, so that
// a file that only passes them on does not depend on how they are fetched.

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

}  // namespace morvane

Q_DECLARE_METATYPE(morvane::DbResult)
Q_DECLARE_METATYPE(morvane::DatabaseRow)
