#include "database/dbclient.h"

#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <thread>

#include "database/connectionstring.h"
#include "database/dberrors.h"
#include "database/odbc.h"

namespace morvane {

namespace {

// sp_databases can take a while on a server with many databases, but not forever.
constexpr SQLULEN kListTimeoutSec = 30;

// The first integer in a message: "40 percent processed." / "yüzde 40 işlendi."
int percentIn(const QString& text) {
    static const QRegularExpression number(QStringLiteral("\\d+"));
    const auto m = number.match(text);
    return m.hasMatch() ? qBound(0, m.captured().toInt(), 100) : -1;
}

bool anyError(const QList<DbMessage>& msgs) {
    for (const DbMessage& m : msgs)
        if (m.error) return true;
    return false;
}

// A message of the program's own: no number, no state, already in the user's words.
DbMessage ourMessage(const QString& text) {
    return {0, QString(), text, true};
}

// One connection with one statement, released in the right order on every path.
struct Session {
    odbc::Environment env;
    odbc::Connection dbc;
    odbc::Statement st;
    odbc::Canceller* canceller = nullptr;

    ~Session() {
        if (canceller) canceller->detach();
        st.reset();
        dbc.close();
    }

    bool open(const ConnectionParams& p, QList<DbMessage>* msgs) {
        if (!env.open(msgs) || !dbc.alloc(env, msgs)) return false;
        // Some drivers ignore a time-out in the connection string; the attribute
        // is what keeps a mute server from holding the connect for minutes.
        dbc.setAttr(SQL_ATTR_LOGIN_TIMEOUT, SQLULEN(qMax(1, p.loginTimeoutSec)), msgs);
        const DriverTraits driver = lookUpDriver(p.driver);
        if (driver.family == DriverTraits::Family::FreeTds && !p.trustServerCertificate &&
            p.encryption != ConnectionParams::Encryption::Off) {
            QString why;
            if (!ensureFreeTdsSection(p, &why)) {
                msgs->append(ourMessage(why));
                return false;
            }
        }
        const QString cs = formatConnectionString(p, driver);
        if (cs.isEmpty()) {
            msgs->append(ourMessage(QStringLiteral(
                "Şifre, kullanıcı adı ya da server adı \"};\" içeriyor; kurulu ODBC sürücüsü "
                "bunu sunucuya aktaramaz. Şifreyi değiştirin ya da başka bir ODBC sürücüsü seçin "
                "(ayar: \"ODBC Surucusu\").")));
            return false;
        }
        if (!dbc.connect(cs, msgs)) return false;
        // BACKUP is refused inside a transaction.
        dbc.setAttr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, msgs);
        if (!st.alloc(dbc, msgs)) return false;
        if (canceller) {
            canceller->alive();  // its silence is counted from here
            canceller->attach(st.get());
        }
        return true;
    }
};

// A statement's messages are kept up to this many; a driver that repeats
// itself cannot grow the list without end.
constexpr qsizetype kMaxMessages = 512;

// The driver's words for "the connection is gone": FreeTDS's own numbers for a
// failed read or write, an end of file and a time-out, and the states that
// other drivers use for a broken link, a closed connection and a time-out.
// After any of them the connection answers nothing more. (Not the whole 08
// class: FreeTDS files a server's "no such database" under 08004.)
bool connectionGone(const DbMessage& m) {
    static const int freeTds[] = {20002, 20003, 20004, 20006, 20017};
    static const QStringList states = {QStringLiteral("08S01"), QStringLiteral("08003"),
                                       QStringLiteral("08007"), QStringLiteral("HYT00"),
                                       QStringLiteral("HYT01")};
    return states.contains(m.sqlState) ||
           std::find(std::begin(freeTds), std::end(freeTds), m.native) != std::end(freeTds);
}

bool timedOut(const DbMessage& m) {
    return m.sqlState == QLatin1String("HYT00") || m.sqlState == QLatin1String("HYT01") ||
           m.native == 20003;
}

bool sameMessages(const QList<DbMessage>& a, const QList<DbMessage>& b) {
    if (a.size() != b.size() || a.isEmpty()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].native != b[i].native || a[i].sqlState != b[i].sqlState || a[i].text != b[i].text)
            return false;
    return true;
}

// Keeps calling SQLMoreResults until the server has nothing more (SQL_NO_DATA):
// a long statement's messages come one result at a time, and stopping early
// makes the driver cancel the statement. Returns true when SQL_NO_DATA was
// reached. A connection that is gone, or a driver that keeps answering the
// same thing, ends the loop at once with a message that says so.
// Every row of a result set the statement produced, as text (NULL as a null string).
bool fetchRows(odbc::Statement& st, QList<QStringList>* rows, QList<DbMessage>* msgs,
               odbc::Canceller& canceller) {
    SQLSMALLINT cols = 0;
    if (!odbc::succeeded(SQLNumResultCols(st.get(), &cols)) || cols <= 0) return true;
    for (;;) {
        if (canceller.cancelled()) return false;
        const SQLRETURN rc = st.fetch(msgs);
        canceller.alive();
        if (rc == SQL_NO_DATA) return true;
        if (!odbc::succeeded(rc)) return false;
        QStringList row;
        for (int c = 1; c <= cols; ++c) {
            std::optional<QString> v;
            if (!st.text(c, &v, msgs)) return false;
            row << v.value_or(QString());
        }
        if (rows) rows->append(row);
    }
}

bool drain(odbc::Statement& st, SQLRETURN rc, QList<DbMessage> fresh, QList<DbMessage>* msgs,
           odbc::Canceller& canceller, const std::function<void(int)>& progress,
           const ConnectionParams& p, bool* cancelled, QList<QStringList>* rows) {
    int lastPercent = -1;
    int repeats = 0;
    QList<DbMessage> previous;
    for (;;) {
        canceller.alive();  // the driver came back: whatever it says, it is not stuck
        if (odbc::succeeded(rc) && !fetchRows(st, rows, &fresh, canceller) && canceller.cancelled()) {
            *cancelled = true;
            return false;
        }
        bool gone = false, silent = false;
        for (const DbMessage& m : std::as_const(fresh)) {
            // Message numbers, not texts: a Turkish server words them in Turkish.
            if (m.native == 3211 && progress) {
                const int pc = percentIn(m.text);
                if (pc > lastPercent) progress(lastPercent = pc);
            }
            gone = gone || connectionGone(m);
            silent = silent || timedOut(m);
            if (msgs->size() < kMaxMessages) msgs->append(m);
        }
        if (rc == SQL_NO_DATA) return true;
        if (rc == SQL_INVALID_HANDLE) return false;
        if (gone) {
            const DbMessage why =
                silent ? ourMessage(QStringLiteral("Sunucu %1 saniyedir hiçbir şey göndermedi; "
                                                   "işlem yarıda bırakıldı.")
                                        .arg(p.silenceLimitSec))
                       : ourMessage(QStringLiteral("Sunucuyla bağlantı koptu."));
            msgs->insert(0, why);  // the reason leads; the driver's words follow
            return false;
        }
        // A dead connection can answer SQL_ERROR for ever, with the same words
        // or none at all.
        if (rc == SQL_ERROR) {
            repeats = (fresh.isEmpty() || sameMessages(fresh, previous)) ? repeats + 1 : 0;
            if (repeats >= 2) {
                msgs->insert(0, ourMessage(QStringLiteral(
                                    "Sunucu sürücüsü yanıt vermiyor; işlem yarıda bırakıldı.")));
                return false;
            }
        }
        if (canceller.cancelled()) {
            *cancelled = true;
            return false;
        }
        previous = std::exchange(fresh, {});
        rc = st.moreResults(&fresh);
    }
}

DbResult run(const ConnectionParams& p, const QString& sql, const std::function<void(int)>& progress,
             bool longRunning, odbc::Canceller& canceller) {
    DbResult r;
    Session s;
    s.canceller = &canceller;
    if (!s.open(p, &r.messages)) return r;
    // A backup or a restore of a large database takes hours, so the statement
    // as a whole has no time-out; the server reports every percent, and the
    // driver's time-out applies to each wait for the next message (FreeTDS
    // measures it per read), so only a server that has gone silent runs into
    // it. Anything else is over in seconds on a working server.
    s.st.setAttr(SQL_ATTR_QUERY_TIMEOUT,
                 longRunning ? SQLULEN(qMax(0, p.silenceLimitSec)) : kListTimeoutSec, &r.messages);
    if (canceller.cancelled()) {
        r.cancelled = true;
        return r;
    }
    QList<DbMessage> fresh;
    const SQLRETURN rc = s.st.execDirect(sql, &fresh);
    const bool finished =
        drain(s.st, rc, fresh, &r.messages, canceller, progress, p, &r.cancelled, &r.rows);
    r.ok = finished && !r.cancelled && !anyError(r.messages);
    return r;
}

DbResult runList(const ConnectionParams& p, QList<DatabaseRow>* rows, odbc::Canceller& canceller) {
    DbResult r = run(p, QStringLiteral("sp_databases"), {}, false, canceller);
    if (!r.ok) return r;
    QList<DatabaseRow> got;
    for (const QStringList& row : std::as_const(r.rows)) {
        if (row.size() < 2) {
            r.ok = false;
            r.messages.append(ourMessage(QStringLiteral("sp_databases beklenen listeyi vermedi.")));
            return r;
        }
        DatabaseRow d{row[0], std::nullopt};
        bool isNumber = false;
        const qint64 kb = row[1].toLongLong(&isNumber);
        if (isNumber) d.sizeKb = kb;
        got << d;
    }
    *rows = got;
    return r;
}

DbResult runBackup(const ConnectionParams& p, const QString& database, const QString& diskPath,
                   const std::function<void(int)>& progress, odbc::Canceller& canceller) {
    return run(p, backupStatement(database, diskPath), progress, true, canceller);
}

}  // namespace

QString DbResult::errorText() const {
    if (ok) return {};
    const QString why = explainDbFailure(messages);
    if (!why.isEmpty()) return why;
    if (cancelled) return QStringLiteral("İşlem iptal edildi.");
    return QStringLiteral("Database işlemi tamamlanamadı.");
}

QString backupStatement(const QString& database, const QString& diskPath) {
    QString name = database;
    name.replace(QLatin1Char(']'), QStringLiteral("]]"));
    QString path = diskPath;
    path.replace(QLatin1Char('\''), QStringLiteral("''"));
    // A fresh file of this run's set alone (FORMAT, INIT), the pages'
    // checksums checked and written (CHECKSUM), progress every percent.
    return QStringLiteral(
               "BACKUP DATABASE [%1] TO DISK = N'%2' WITH FORMAT, INIT, CHECKSUM, NOUNLOAD, "
               "Name = N'%2', STATS = 1")
        .arg(name, path);
}

QString verifyStatement(const QString& diskPath) {
    QString path = diskPath;
    path.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QStringLiteral("RESTORE VERIFYONLY FROM DISK = N'%1' WITH CHECKSUM").arg(path);
}

DbResult listDatabases(const ConnectionParams& p, QList<DatabaseRow>* rows,
                       const std::atomic_bool* cancel) {
    odbc::Canceller c;
    c.setExternalFlag(cancel);
    QList<DatabaseRow> got;
    DbResult r = runList(p, &got, c);
    if (rows && r.ok) *rows = got;
    return r;
}

DbResult runStatement(const ConnectionParams& p, const QString& sql,
                      const std::function<void(int percent)>& progress, bool longRunning,
                      const std::atomic_bool* cancel) {
    odbc::Canceller c;
    c.setExternalFlag(cancel);
    return run(p, sql, progress, longRunning, c);
}

DbResult backupDatabase(const ConnectionParams& p, const QString& database, const QString& diskPath,
                        const std::function<void(int percent)>& progress,
                        const std::atomic_bool* cancel) {
    odbc::Canceller c;
    c.setExternalFlag(cancel);
    return runBackup(p, database, diskPath, progress, c);
}

// ---- DbTask -----------------------------------------------------------------------------------

DbTask::DbTask(QObject* parent)
    : QObject(parent),
      canceller_(std::make_shared<odbc::Canceller>()),
      task_(this, BackgroundTask::Ending::Detach) {
    qRegisterMetaType<morvane::DbResult>();
    qRegisterMetaType<QList<morvane::DatabaseRow>>();
}

void DbTask::watch(const ConnectionParams& p, qint64 statementLimitSec) {
    // The driver gives up on a silent server by itself: it sends the server
    // a cancel after the statement's limit and waits for the answer. A
    // server that has hung answers nothing, and some drivers wait for ever
    // (FreeTDS as long again). Past the cancel's own limit the call is let
    // go: it runs out alone on its thread, and the task ends as a failure.
    // The connection's own opening has the login time-out as its limit.
    if (statementLimitSec <= 0) return;
    silenceSec_ = statementLimitSec;
    cancelSec_ = qMax(0, p.cancelLimitSec);
    limitMs_ = (silenceSec_ + cancelSec_) * 1000;
    watchdog_ = new QTimer(this);
    watchdog_->setInterval(int(std::clamp<qint64>(limitMs_ / 8, 100, 1000)));
    connect(watchdog_, &QTimer::timeout, this, [this] {
        if (!canceller_->connected() || canceller_->quietMs() < limitMs_) return;
        watchdog_->stop();
        abandoned_ = true;
        // The worker stops at its next step, if the driver ever lets it have
        // one; no second cancel is sent to a server that ignored the first.
        canceller_->request();
        DbResult r;
        r.messages << ourMessage(
            QStringLiteral("Sunucunun çalıştığını ve bu bilgisayardan ulaşılabildiğini denetleyin: "
                           "sunucu %1 saniyedir hiçbir şey göndermedi, iptal isteğine de %2 "
                           "saniyedir yanıt vermedi. Bağlantı bırakıldı, işlem yarıda kaldı.")
                .arg(silenceSec_)
                .arg(cancelSec_));
        emit finished(r, {});
    });
    watchdog_->start();
}

void DbTask::done(const DbResult& r, const QList<DatabaseRow>& rows) {
    if (abandoned_) return;  // already told; what the driver said at last goes nowhere
    if (watchdog_) watchdog_->stop();
    emit finished(r, rows);
}

DbTask::~DbTask() {
    cancel();
}

void DbTask::cancel() {
    // SQLCancel can wait for the server to acknowledge; that wait is not the UI's.
    canceller_->request();
    BackgroundTask::runDetached([c = canceller_] { c->interrupt(); });
}

DbTask* DbTask::listDatabases(const ConnectionParams& p, QObject* parent) {
    auto* t = new DbTask(parent);
    t->task_.start(
        [c = t->canceller_, p](const BackgroundTask::Handle&) {
            std::pair<DbResult, QList<DatabaseRow>> out;
            out.first = runList(p, &out.second, *c);
            return out;
        },
        [t](const std::pair<DbResult, QList<DatabaseRow>>& r) { t->done(r.first, r.second); });
    t->watch(p, kListTimeoutSec);
    return t;
}

DbTask* DbTask::statement(const ConnectionParams& p, const QString& sql, bool longRunning,
                          QObject* parent) {
    auto* t = new DbTask(parent);
    t->task_.start(
        [c = t->canceller_, p, sql, longRunning, t](const BackgroundTask::Handle& h) {
            const auto progress = [&h, t](int percent) {
                h.post([t, percent] { emit t->progress(percent); });
            };
            return run(p, sql, progress, longRunning, *c);
        },
        [t](const DbResult& r) { t->done(r, {}); });
    t->watch(p, longRunning ? p.silenceLimitSec : kListTimeoutSec);
    return t;
}

DbTask* DbTask::backup(const ConnectionParams& p, const QString& database, const QString& diskPath,
                       QObject* parent) {
    return statement(p, backupStatement(database, diskPath), true, parent);
}

}  // namespace morvane
