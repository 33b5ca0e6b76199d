/*
 * Wraps the ODBC driver manager: environment, connection and statement handles, gathering of each
 * call's diagnostics into DbMessage lists, reading of columns as text or integers, the list of
 * installed drivers, and a Canceller through which another thread stops a running statement.
 * Handles are allocated in order: an environment, then a connection from it, then a statement from
 * the connection. Each wrapper takes a nullable list to which the driver's messages are appended.
 * Most calls into the driver manager run while a NeutralLocale object is alive.
 */
#include "database/odbc.h"

#include <chrono>
#include <vector>

#include "platform/neutrallocale.h"

namespace morvane::odbc {

// Every entry into the driver manager runs under the neutral locale: its
// keyword matching and the driver's parsing assume the C locale (a Turkish
// locale folds "Driver" so that the driver manager cannot find it).
using Neutral = platform::NeutralLocale;

// Appends every diagnostic record the call left on the handle, reading records from 1 until
// SQLGetDiagRecW stops succeeding. Nothing is read after plain success, after an invalid handle,
// or when no list is given. A message is an error only when the call returned SQL_ERROR and its
// state is outside class 01, so warnings recorded by a failed call stay informational.
void collect(SQLSMALLINT type, SQLHANDLE h, SQLRETURN rc, QList<DbMessage>* out) {
    const Neutral neutral;
    if (!out || h == SQL_NULL_HANDLE || rc == SQL_SUCCESS || rc == SQL_INVALID_HANDLE) return;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        std::vector<SQLWCHAR> text(1024);
        SQLRETURN r =
            SQLGetDiagRecW(type, h, i, state, &native, text.data(), SQLSMALLINT(text.size()), &len);
        // When the text did not fit, `len` reports its full length in characters. The record is
        // then read again into a buffer one character longer, leaving room for the terminator.
        if (r == SQL_SUCCESS_WITH_INFO && len >= SQLSMALLINT(text.size())) {
            text.resize(size_t(len) + 1);
            r = SQLGetDiagRecW(type, h, i, state, &native, text.data(), SQLSMALLINT(text.size()),
                               &len);
        }
        if (!succeeded(r)) break;
        DbMessage m;
        m.native = int(native);
        m.sqlState = QString::fromUtf16(reinterpret_cast<const char16_t*>(state), 5);
        // The text is capped at the buffer's last usable character, in case the second read still
        // came back truncated.
        m.text = QString::fromUtf16(reinterpret_cast<const char16_t*>(text.data()),
                                    qMin<qsizetype>(len, qsizetype(text.size()) - 1));
        m.error = rc == SQL_ERROR && !m.sqlState.startsWith(QLatin1String("01"));
        out->append(m);
    }
}

void Handle::reset() {
    const Neutral neutral;
    if (h_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, h_);
    h_ = SQL_NULL_HANDLE;
}

bool Handle::alloc(SQLSMALLINT type, SQLHANDLE parent, QList<DbMessage>* diag) {
    const Neutral neutral;
    // Any earlier handle is freed first, so calling alloc again does not leak one.
    reset();
    type_ = type;
    const SQLRETURN rc = SQLAllocHandle(type, parent, &h_);
    if (!succeeded(rc)) {
        h_ = SQL_NULL_HANDLE;
        // A failed allocation leaves its diagnostics on the parent: for a connection that is the
        // environment, for a statement the connection. An environment has no parent, so nothing
        // can be collected for it.
        if (parent != SQL_NULL_HANDLE)
            collect(type == SQL_HANDLE_DBC ? SQL_HANDLE_ENV : SQL_HANDLE_DBC, parent, rc, diag);
        // This makes sure the list ends with an error, so explainDbFailure always has a reason to
        // show.
        if (diag && (diag->isEmpty() || !diag->last().error))
            diag->append({0, QStringLiteral("HY001"),
                          QStringLiteral("ODBC sürücü yöneticisi bağlantı için gereken kaynağı ayıramadı."), true});
        return false;
    }
    return true;
}

bool Environment::open(QList<DbMessage>* diag) {
    const Neutral neutral;
    if (!Handle::alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, diag)) return false;
    // The ODBC version attribute must be set on the environment before any connection is allocated
    // from it.
    const SQLRETURN rc =
        SQLSetEnvAttr(h_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    collect(SQL_HANDLE_ENV, h_, rc, diag);
    return succeeded(rc);
}

bool Connection::alloc(const Environment& env, QList<DbMessage>* diag) {
    // Any earlier connection is disconnected and freed first.
    close();
    return Handle::alloc(SQL_HANDLE_DBC, env.get(), diag);
}

bool Connection::setAttr(SQLINTEGER attr, SQLULEN value, QList<DbMessage>* diag) {
    const Neutral neutral;
    // Integer attributes travel in the pointer argument itself, as ODBC expects for
    // SQL_IS_UINTEGER.
    const SQLRETURN rc =
        SQLSetConnectAttrW(h_, attr, reinterpret_cast<SQLPOINTER>(value), SQL_IS_UINTEGER);
    collect(SQL_HANDLE_DBC, h_, rc, diag);
    return succeeded(rc);
}

bool Connection::connect(const QString& connectionString, QList<DbMessage>* diag) {
    const Neutral neutral;
    SQLWCHAR out[1024];
    SQLSMALLINT outLen = 0;
    // The completed connection string the driver writes into `out` is discarded. With
    // SQL_DRIVER_NOPROMPT the driver opens no dialog, so missing values make the call fail.
    // QString::size counts UTF-16 units, matching the SQLWCHAR length.
    const SQLRETURN rc =
        SQLDriverConnectW(h_, nullptr, wide(connectionString), SQLSMALLINT(connectionString.size()),
                          out, SQLSMALLINT(std::size(out)), &outLen, SQL_DRIVER_NOPROMPT);
    collect(SQL_HANDLE_DBC, h_, rc, diag);
    // Success with information counts as connected. `connected_` decides whether close() calls
    // SQLDisconnect.
    connected_ = succeeded(rc);
    return connected_;
}

void Connection::close() {
    const Neutral neutral;
    // SQLDisconnect is called only on a live connection, and the handle is freed either way.
    if (connected_ && h_ != SQL_NULL_HANDLE) SQLDisconnect(h_);
    connected_ = false;
    reset();
}

bool Statement::alloc(const Connection& dbc, QList<DbMessage>* diag) {
    return Handle::alloc(SQL_HANDLE_STMT, dbc.get(), diag);
}

bool Statement::setAttr(SQLINTEGER attr, SQLULEN value, QList<DbMessage>* diag) {
    const Neutral neutral;
    const SQLRETURN rc =
        SQLSetStmtAttrW(h_, attr, reinterpret_cast<SQLPOINTER>(value), SQL_IS_UINTEGER);
    collect(SQL_HANDLE_STMT, h_, rc, diag);
    return succeeded(rc);
}

SQLRETURN Statement::execDirect(const QString& sql, QList<DbMessage>* diag) {
    const Neutral neutral;
    const SQLRETURN rc = SQLExecDirectW(h_, wide(sql), SQLINTEGER(sql.size()));
    collect(SQL_HANDLE_STMT, h_, rc, diag);
    return rc;
}

SQLRETURN Statement::fetch(QList<DbMessage>* diag) {
    const Neutral neutral;
    const SQLRETURN rc = SQLFetch(h_);
    collect(SQL_HANDLE_STMT, h_, rc, diag);
    return rc;
}

SQLRETURN Statement::moreResults(QList<DbMessage>* diag) {
    const Neutral neutral;
    const SQLRETURN rc = SQLMoreResults(h_);
    collect(SQL_HANDLE_STMT, h_, rc, diag);
    return rc;
}

bool Statement::text(int column, std::optional<QString>* value, QList<DbMessage>* diag) {
    const Neutral neutral;
    // Long values arrive in pieces; each call returns the next one.
    QString result;
    SQLWCHAR buf[256];
    for (;;) {
        SQLLEN ind = 0;
        const SQLRETURN rc =
            SQLGetData(h_, SQLUSMALLINT(column), SQL_C_WCHAR, buf, sizeof buf, &ind);
        if (rc == SQL_NO_DATA) break;
        if (!succeeded(rc)) {
            collect(SQL_HANDLE_STMT, h_, rc, diag);
            return false;
        }
        if (ind == SQL_NULL_DATA) {
            *value = std::nullopt;
            return true;
        }
        // `ind` is in bytes and gives the length still remaining, not the length of this piece. A
        // piece is at most 255 characters plus the terminator. For a 600-character value the
        // pieces are 255, 255, then `ind` of 180 bytes, which is 90 characters, returned with
        // SQL_SUCCESS.
        const qsizetype room = qsizetype(std::size(buf)) - 1;
        const qsizetype got = (ind == SQL_NO_TOTAL || ind / qsizetype(sizeof(SQLWCHAR)) > room)
                                  ? room
                                  : ind / qsizetype(sizeof(SQLWCHAR));
        result += QString::fromUtf16(reinterpret_cast<const char16_t*>(buf), got);
        if (rc == SQL_SUCCESS) break;
    }
    *value = result;
    return true;
}

bool Statement::integer(int column, std::optional<qint64>* value, QList<DbMessage>* diag) {
    const Neutral neutral;
    SQLBIGINT v = 0;
    SQLLEN ind = 0;
    // The driver converts the column to a signed 64-bit integer. A failed conversion returns false
    // with its diagnostics.
    const SQLRETURN rc = SQLGetData(h_, SQLUSMALLINT(column), SQL_C_SBIGINT, &v, sizeof v, &ind);
    collect(SQL_HANDLE_STMT, h_, rc, diag);
    if (!succeeded(rc)) return false;
    if (ind == SQL_NULL_DATA)
        *value = std::nullopt;
    else
        *value = qint64(v);
    return true;
}

// Driver diagnostics are not kept here; an environment that cannot open yields an empty list. The
// loop ends at SQL_NO_DATA after the last driver, or on any error.
QList<DriverInfo> installedDrivers() {
    const Neutral neutral;
    QList<DriverInfo> out;
    Environment env;
    if (!env.open(nullptr)) return out;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLWCHAR name[512];
        SQLWCHAR attrs[4096];
        SQLSMALLINT nameLen = 0, attrLen = 0;
        const SQLRETURN rc = SQLDriversW(env.get(), direction, name, SQLSMALLINT(std::size(name)),
                                         &nameLen, attrs, SQLSMALLINT(std::size(attrs)), &attrLen);
        if (!succeeded(rc)) break;
        // Only the first call may use SQL_FETCH_FIRST, and every later call continues the
        // enumeration.
        direction = SQL_FETCH_NEXT;
        DriverInfo d;
        d.name = QString::fromUtf16(reinterpret_cast<const char16_t*>(name),
                                    qMin<qsizetype>(nameLen, qsizetype(std::size(name)) - 1));
        // Attribute pairs are separated by NUL and the list ends with two.
        const qsizetype n = qMin<qsizetype>(attrLen, qsizetype(std::size(attrs)) - 1);
        const QString all = QString::fromUtf16(reinterpret_cast<const char16_t*>(attrs), n);
        // SkipEmptyParts drops the empty pieces that the double terminator leaves, so only
        // "key=value" entries remain.
        for (const QString& a : all.split(QChar(0), Qt::SkipEmptyParts)) d.attributes << a;
        out << d;
    }
    return out;
}

void Canceller::cancel() {
    // The flag is set before the interrupt, so a loop that checks cancelled() also stops when no
    // statement is attached at the moment.
    request();
    interrupt();
}

void Canceller::request() {
    flag_ = true;
}

void Canceller::interrupt() {
    const Neutral neutral;
    // Holding `m_` keeps attach and detach from changing `stmt_` while SQLCancel runs from another
    // thread. Nothing is sent when no statement is attached.
    std::lock_guard lock(m_);
    if (stmt_ != SQL_NULL_HSTMT) SQLCancel(stmt_);
}

bool Canceller::cancelled() const {
    // The caller's own atomic flag counts too, when one was given.
    return flag_ || (external_ && external_->load());
}

void Canceller::attach(SQLHSTMT stmt) {
    std::lock_guard lock(m_);
    stmt_ = stmt;
    attached_ = stmt != SQL_NULL_HSTMT;
}

void Canceller::detach() {
    attached_ = false;
    std::lock_guard lock(m_);
    stmt_ = SQL_NULL_HSTMT;
}

qint64 Canceller::steadyMs() {
    // A steady clock is used, so changes to the wall clock do not distort the silence measured
    // here.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Canceller::alive() {
    // Records the latest sign of life from the driver, and quietMs() measures silence from this
    // moment.
    lastSign_ = steadyMs();
}

qint64 Canceller::quietMs() const {
    return steadyMs() - lastSign_.load();
}

}  // namespace morvane::odbc
