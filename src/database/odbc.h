#pragma once
// A thin RAII layer over ODBC's wide-character API. Handles free themselves
// (a connection disconnects first), and every call's diagnostics are kept with
// their native numbers, since the server's message numbers are what tells a
// progress message from a failure.

#include <QtGlobal>
#ifdef Q_OS_WIN
#include <windows.h>  // the ODBC headers need it first
#endif
#include <sql.h>
#include <sqlext.h>

#include <QList>
#include <QString>
#include <atomic>
#include <mutex>

#include "database/dbtypes.h"

namespace morvane::odbc {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the wide ODBC API must be UTF-16");

inline SQLWCHAR* wide(const QString& s) {
    return reinterpret_cast<SQLWCHAR*>(
        const_cast<char16_t*>(reinterpret_cast<const char16_t*>(s.utf16())));
}

inline bool succeeded(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// Appends the diagnostic records of a handle after a call that returned `rc`.
// A record counts as an error when the call failed and its state is not a
// warning class ("01...").
void collect(SQLSMALLINT type, SQLHANDLE h, SQLRETURN rc, QList<DbMessage>* out);

class Handle {
public:
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    SQLHANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != SQL_NULL_HANDLE; }
    void reset();

protected:
    bool alloc(SQLSMALLINT type, SQLHANDLE parent, QList<DbMessage>* diag);
    SQLSMALLINT type_ = 0;
    SQLHANDLE h_ = SQL_NULL_HANDLE;
};

class Environment : public Handle {
public:
    // An ODBC 3 environment.
    bool open(QList<DbMessage>* diag);
};

class Connection : public Handle {
public:
    Connection() = default;
    ~Connection() { close(); }
    bool alloc(const Environment& env, QList<DbMessage>* diag);
    bool setAttr(SQLINTEGER attr, SQLULEN value, QList<DbMessage>* diag);
    bool connect(const QString& connectionString, QList<DbMessage>* diag);
    void close();  // disconnects (when connected) and frees the handle

private:
    bool connected_ = false;
};

class Statement : public Handle {
public:
    bool alloc(const Connection& dbc, QList<DbMessage>* diag);
    bool setAttr(SQLINTEGER attr, SQLULEN value, QList<DbMessage>* diag);
    // The raw return codes: the callers need SQL_NO_DATA and SQL_ERROR apart.
    SQLRETURN execDirect(const QString& sql, QList<DbMessage>* diag);
    SQLRETURN fetch(QList<DbMessage>* diag);
    SQLRETURN moreResults(QList<DbMessage>* diag);
    // Column values of the current row (1-based); nullopt for NULL.
    bool text(int column, std::optional<QString>* value, QList<DbMessage>* diag);
    bool integer(int column, std::optional<qint64>* value, QList<DbMessage>* diag);
};

// The installed ODBC drivers, in the driver manager's order, with their attributes
// ("Driver=libtdsodbc.so", ...).
struct DriverInfo {
    QString name;
    QStringList attributes;
};
QList<DriverInfo> installedDrivers();

// Lets another thread interrupt the statement in flight (SQLCancel is the one
// ODBC call meant to be made from another thread while a call blocks).
class Canceller {
public:
    void cancel();     // request() then interrupt()
    void request();    // marks the operation cancelled; the worker stops at its next step
    void interrupt();  // wakes a call blocked on the server (it may wait for the server's answer)
    bool cancelled() const;
    void setExternalFlag(const std::atomic_bool* f) { external_ = f; }
    void attach(SQLHSTMT stmt);
    void detach();

    // Signs of life: the worker marks each return from the driver, so that
    // another thread can tell a driver call that never comes back.
    void alive();
    qint64 quietMs() const;  // since the last sign (or since construction)
    // A statement is attached: the connection is open (never waits, unlike interrupt()).
    bool connected() const { return attached_; }

private:
    static qint64 steadyMs();
    mutable std::mutex m_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    std::atomic_bool flag_{false};
    const std::atomic_bool* external_ = nullptr;
    // The monotonic clock: a wall clock that jumps must not cut a statement short.
    std::atomic<qint64> lastSign_{steadyMs()};
    std::atomic_bool attached_{false};
};

}  // namespace morvane::odbc
