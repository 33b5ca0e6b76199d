#include "backup/dbclient.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <mutex>
#include <thread>

#include "backup/odbc.h"

namespace morvane {

namespace {

// sp_databases can take a while on a server with many databases, but not forever.
constexpr SQLULEN kListTimeoutSec = 30;

// Driver messages carry the layers they passed through: "[FreeTDS][SQL Server]Login failed".
QString withoutPrefixes(QString text) {
    static const QRegularExpression prefix(QStringLiteral("^(\\[[^\\]]*\\])+\\s*"));
    return text.remove(prefix).trimmed();
}

// How a driver reads a braced value. The ODBC rule doubles '}' inside braces;
// older FreeTDS releases instead end the value at the first "};" and take the
// rest as it is.
enum class BraceRule { Doubled, Raw };

// Quoted so that a ';', '{' or '}' in a value stays inside it and cannot add or
// change an attribute. False when the driver cannot take the value safely.
bool quoted(const QString& value, BraceRule rule, QString* out) {
    static const QRegularExpression needs(QStringLiteral("[;{}=]|^\\s|\\s$"));
    if (!value.contains(needs)) {
        *out = value;
        return true;
    }
    QString v = value;
    if (rule == BraceRule::Doubled)
        v.replace(QLatin1Char('}'), QStringLiteral("}}"));
    else if (v.contains(QLatin1String("};")))
        return false;
    *out = QLatin1Char('{') + v + QLatin1Char('}');
    return true;
}

bool isFreeTds(const QString& driver) {
    if (driver.contains(QLatin1String("FreeTDS"), Qt::CaseInsensitive)) return true;
    for (const odbc::DriverInfo& d : odbc::installedDrivers()) {
        if (d.name.compare(driver, Qt::CaseInsensitive) != 0) continue;
        for (const QString& a : d.attributes)
            if (a.contains(QLatin1String("tdsodbc"), Qt::CaseInsensitive)) return true;
    }
    return false;
}

// Which brace rule the installed FreeTDS follows, found once per driver: a
// value with a lone '}' is a syntax error to a driver that doubles braces,
// while an older one reads it and goes on to connect to a closed local port.
BraceRule freeTdsBraceRule(const QString& driver) {
    static std::mutex m;
    static QHash<QString, BraceRule> known;
    std::lock_guard lock(m);
    if (auto it = known.constFind(driver); it != known.constEnd()) return *it;
    BraceRule rule = BraceRule::Doubled;
    odbc::Environment env;
    odbc::Connection dbc;
    QList<DbMessage> msgs;
    QString d = driver;
    d.replace(QLatin1Char('}'), QStringLiteral("}}"));
    if (env.open(&msgs) && dbc.alloc(env, &msgs)) {
        dbc.setAttr(SQL_ATTR_LOGIN_TIMEOUT, 2, &msgs);
        const QString probe = QStringLiteral(
                                  "Driver={%1};Server=127.0.0.1;APP={a}b};Port=1;"
                                  "TDS_Version=7.4;UID=x;PWD=x")
                                  .arg(d);
        if (dbc.connect(probe, &msgs)) {
            dbc.close();
        } else {
            const bool syntax = std::any_of(msgs.begin(), msgs.end(), [](const DbMessage& x) {
                return x.text.contains(QLatin1String("yntax"));
            });
            rule = syntax ? BraceRule::Doubled : BraceRule::Raw;
        }
    }
    known.insert(driver, rule);
    return rule;
}

struct ServerName {
    QString host, instance;
    int port = 0;
};

// host, host\instance, host,port, tcp:host,port; (local) and . are this machine.
ServerName parseServer(QString s) {
    ServerName out;
    s = s.trimmed();
    if (s.startsWith(QLatin1String("tcp:"), Qt::CaseInsensitive)) s = s.mid(4);
    const qsizetype comma = s.lastIndexOf(QLatin1Char(','));
    if (comma >= 0) {
        bool ok = false;
        const int port = s.mid(comma + 1).trimmed().toInt(&ok);
        if (ok && port > 0 && port < 65536) {
            out.port = port;
            s.truncate(comma);
        }
    }
    const qsizetype slash = s.indexOf(QLatin1Char('\\'));
    if (slash >= 0) {
        out.instance = s.mid(slash + 1).trimmed();
        s.truncate(slash);
    }
    out.host = s.trimmed();
    return out;
}

QString driverOrDefault(const ConnectionParams& p) {
    return p.driver.isEmpty() ? defaultOdbcDriver() : p.driver;
}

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
        const QString cs = connectionString(p);
        if (cs.isEmpty()) {
            msgs->append(ourMessage(QStringLiteral(
                "The server name, login or password contains \"};\", which this ODBC driver "
                "cannot take.")));
            return false;
        }
        if (!dbc.connect(cs, msgs)) return false;
        // BACKUP is refused inside a transaction.
        dbc.setAttr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, msgs);
        if (!st.alloc(dbc, msgs)) return false;
        if (canceller) canceller->attach(st.get());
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
bool drain(odbc::Statement& st, SQLRETURN rc, QList<DbMessage> fresh, QList<DbMessage>* msgs,
           odbc::Canceller& canceller, const std::function<void(int)>& progress,
           const ConnectionParams& p, bool* cancelled) {
    int lastPercent = -1;
    int repeats = 0;
    QList<DbMessage> previous;
    for (;;) {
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

DbResult runList(const ConnectionParams& p, QList<DatabaseRow>* rows, odbc::Canceller& canceller) {
    DbResult r;
    Session s;
    s.canceller = &canceller;
    if (!s.open(p, &r.messages)) return r;
    s.st.setAttr(SQL_ATTR_QUERY_TIMEOUT, kListTimeoutSec, &r.messages);
    if (canceller.cancelled()) {
        r.cancelled = true;
        return r;
    }
    SQLRETURN rc = s.st.execDirect(QStringLiteral("sp_databases"), &r.messages);
    if (!odbc::succeeded(rc)) return r;
    QList<DatabaseRow> got;
    SQLSMALLINT cols = 0;
    SQLNumResultCols(s.st.get(), &cols);
    if (cols >= 2) {
        for (;;) {
            if (canceller.cancelled()) {
                r.cancelled = true;
                return r;
            }
            rc = s.st.fetch(&r.messages);
            if (rc == SQL_NO_DATA) break;
            if (!odbc::succeeded(rc)) return r;
            std::optional<QString> name;
            DatabaseRow row;
            if (!s.st.text(1, &name, &r.messages) || !s.st.integer(2, &row.sizeKb, &r.messages))
                return r;
            row.name = name.value_or(QString());
            got << row;
        }
    } else {
        r.messages.append(ourMessage(QStringLiteral("sp_databases returned no database list.")));
        return r;
    }
    QList<DbMessage> fresh;
    const SQLRETURN more = s.st.moreResults(&fresh);
    const bool finished = drain(s.st, more, fresh, &r.messages, canceller, {}, p, &r.cancelled);
    if (!finished || anyError(r.messages)) return r;
    *rows = got;
    r.ok = true;
    return r;
}

DbResult runBackup(const ConnectionParams& p, const QString& database, const QString& diskPath,
                   const std::function<void(int)>& progress, odbc::Canceller& canceller) {
    DbResult r;
    Session s;
    s.canceller = &canceller;
    if (!s.open(p, &r.messages)) return r;
    // A large database takes hours, so the statement as a whole has no
    // time-out; the server reports every percent, and the driver's time-out
    // applies to each wait for the next message (FreeTDS measures it per
    // read), so only a server that has gone silent runs into it.
    s.st.setAttr(SQL_ATTR_QUERY_TIMEOUT, SQLULEN(qMax(0, p.silenceLimitSec)), &r.messages);
    if (canceller.cancelled()) {
        r.cancelled = true;
        return r;
    }
    QList<DbMessage> fresh;
    const SQLRETURN rc = s.st.execDirect(backupStatement(database, diskPath), &fresh);
    const bool finished = drain(s.st, rc, fresh, &r.messages, canceller, progress, p, &r.cancelled);
    r.ok = finished && !r.cancelled && !anyError(r.messages);
    return r;
}

}  // namespace

QString DbResult::errorText() const {
    if (ok) return {};
    for (const DbMessage& m : messages) {
        if (!m.error) continue;
        const QString text = withoutPrefixes(m.text);
        if (m.native != 0) return QStringLiteral("%1: %2").arg(m.native).arg(text);
        return m.sqlState.isEmpty() ? text : QStringLiteral("%1: %2").arg(m.sqlState, text);
    }
    if (cancelled) return QStringLiteral("İşlem iptal edildi.");
    return QStringLiteral("Veritabanı işlemi tamamlanamadı.");
}

QString defaultOdbcDriver() {
    for (const odbc::DriverInfo& d : odbc::installedDrivers())
        if (d.name.contains(QLatin1String("SQL Server"), Qt::CaseInsensitive) ||
            d.name.compare(QLatin1String("FreeTDS"), Qt::CaseInsensitive) == 0)
            return d.name;
#ifdef _WIN32
    return QStringLiteral("SQL Server");
#else
    return QStringLiteral("FreeTDS");
#endif
}

QString connectionString(const ConnectionParams& p) {
    const QString driver = driverOrDefault(p);
    QString server = p.server.trimmed();
    QString extra;
    BraceRule rule = BraceRule::Doubled;
    if (isFreeTds(driver)) {
        rule = freeTdsBraceRule(driver);
        // FreeTDS knows neither (local) nor '.', and wants the port apart.
        ServerName n = parseServer(server);
        if (n.host.isEmpty() || n.host == QLatin1String(".") ||
            n.host.compare(QLatin1String("(local)"), Qt::CaseInsensitive) == 0)
            n.host = QStringLiteral("127.0.0.1");
        server = n.host;
        if (n.port > 0)
            extra += QStringLiteral(";Port=%1").arg(n.port);
        else if (!n.instance.isEmpty())
            server += QLatin1Char('\\') + n.instance;
        // TDS 7.4 and UTF-8 on the client side keep Turkish names and passwords intact.
        extra += QStringLiteral(";TDS_Version=7.4;ClientCharset=UTF-8");
    } else if (driver.startsWith(QLatin1String("ODBC Driver"), Qt::CaseInsensitive)) {
        // The newer drivers insist on a trusted certificate, which a server on
        // the same machine seldom has.
        extra += QStringLiteral(";TrustServerCertificate=yes");
    }
    QString d = driver, qServer, qUser, qPassword;
    d.replace(QLatin1Char('}'), QStringLiteral("}}"));
    if (!quoted(server, rule, &qServer) || !quoted(p.user, rule, &qUser) ||
        !quoted(p.password, rule, &qPassword))
        return {};
    return QStringLiteral("Driver={%1};Server=%2").arg(d, qServer) + extra +
           QStringLiteral(";UID=%1;PWD=%2;Database=master").arg(qUser, qPassword);
}

QString backupStatement(const QString& database, const QString& diskPath) {
    QString name = database;
    name.replace(QLatin1Char(']'), QStringLiteral("]]"));
    QString path = diskPath;
    path.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QStringLiteral(
               "BACKUP DATABASE [%1] TO DISK = N'%2' WITH NOINIT,NOUNLOAD, Name = N'%2',"
               "NOSKIP, STATS = 1")
        .arg(name, path);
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

DbResult backupDatabase(const ConnectionParams& p, const QString& database, const QString& diskPath,
                        const std::function<void(int percent)>& progress,
                        const std::atomic_bool* cancel) {
    odbc::Canceller c;
    c.setExternalFlag(cancel);
    return runBackup(p, database, diskPath, progress, c);
}

// ---- DbTask -----------------------------------------------------------------------------------

struct DbTask::Shared {
    std::mutex m;
    DbTask* owner = nullptr;  // cleared by the task's destructor
    odbc::Canceller canceller;

    // Runs fn(owner) on the owner's thread, unless the owner is gone by then.
    template <typename F>
    void post(F fn) {
        std::lock_guard lock(m);
        if (!owner) return;
        DbTask* t = owner;
        QMetaObject::invokeMethod(
            t, [t, fn] { fn(t); }, Qt::QueuedConnection);
    }
};

DbTask::DbTask(QObject* parent) : QObject(parent), shared_(std::make_shared<Shared>()) {
    qRegisterMetaType<morvane::DbResult>();
    qRegisterMetaType<QList<morvane::DatabaseRow>>();
    shared_->owner = this;
}

DbTask::~DbTask() {
    {
        std::lock_guard lock(shared_->m);
        shared_->owner = nullptr;
    }
    cancel();
}

void DbTask::cancel() {
    // SQLCancel can wait for the server to acknowledge; that wait is not the UI's.
    shared_->canceller.request();
    std::thread([sh = shared_] { sh->canceller.interrupt(); }).detach();
}

DbTask* DbTask::listDatabases(const ConnectionParams& p, QObject* parent) {
    auto* t = new DbTask(parent);
    std::thread([sh = t->shared_, p] {
        QList<DatabaseRow> rows;
        const DbResult r = runList(p, &rows, sh->canceller);
        sh->post([r, rows](DbTask* t) { emit t->finished(r, rows); });
    }).detach();
    return t;
}

DbTask* DbTask::backup(const ConnectionParams& p, const QString& database, const QString& diskPath,
                       QObject* parent) {
    auto* t = new DbTask(parent);
    std::thread([sh = t->shared_, p, database, diskPath] {
        const auto progress = [&sh](int percent) {
            sh->post([percent](DbTask* t) { emit t->progress(percent); });
        };
        const DbResult r = runBackup(p, database, diskPath, progress, sh->canceller);
        sh->post([r](DbTask* t) { emit t->finished(r, {}); });
    }).detach();
    return t;
}

}  // namespace morvane
