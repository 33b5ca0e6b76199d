/*
 * Works out how to talk to the installed ODBC driver and prepares FreeTDS's configuration.
 * lookUpDriver names the driver family; for FreeTDS it also learns, by one probe connection per
 * driver name, how the driver reads braced values, and caches that for the life of the process. At
 * start-up the process points FREETDSCONF at a private per-user file, unless the variable is
 * already set. ensureFreeTdsSection then rewrites one server's section of that file under a lock,
 * and only while the variable still names that file.
 */
#include "backup/odbcdrivers.h"

#include <QHash>
#include <algorithm>
#include <mutex>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "backup/connectionstring.h"
#include "backup/odbc.h"
#include "common/paths.h"
#include "platform/privatefile.h"
#include "platform/traits.h"

namespace morvane {

namespace {

// True either for a name that mentions FreeTDS or for an installed driver of exactly this name,
// compared without case, whose attributes mention tdsodbc.
bool isFreeTds(const QString& driver) {
    if (driver.contains(QLatin1String("FreeTDS"), Qt::CaseInsensitive)) return true;
    for (const odbc::DriverInfo& d : odbc::installedDrivers()) {
        if (d.name.compare(driver, Qt::CaseInsensitive) != 0) continue;
        for (const QString& a : d.attributes)
            if (a.contains(QLatin1String("tdsodbc"), Qt::CaseInsensitive)) return true;
    }
    return false;
}

// A value with a lone '}' is a syntax error to a driver that doubles braces,
// while an older one reads it and goes on to connect to a closed local port.
BraceRule freeTdsBraceRule(const QString& driver) {
    static std::mutex m;
    static QHash<QString, BraceRule> known;
    // The lock is held through the probe, so threads that ask at once for an unknown driver wait
    // for a single probe instead of each running one.
    std::lock_guard lock(m);
    if (auto it = known.constFind(driver); it != known.constEnd()) return *it;
    BraceRule rule = BraceRule::Doubled;
    odbc::Environment env;
    odbc::Connection dbc;
    QList<DbMessage> msgs;
    QString d = driver;
    d.replace(QLatin1Char('}'), QStringLiteral("}}"));
    if (env.open(&msgs) && dbc.alloc(env, &msgs)) {
        // Two seconds keeps a driver that does try to connect from holding the caller.
        dbc.setAttr(SQL_ATTR_LOGIN_TIMEOUT, 2, &msgs);
        // APP={a}b} holds a lone '}'. A driver that doubles braces rejects it with a syntax error;
        // an older one reads on and fails at the closed loopback port 1.
        const QString probe = QStringLiteral(
                                  "DRIVER={%1};Server=127.0.0.1;APP={a}b};Port=1;"
                                  "TDS_Version=7.4;UID=x;PWD=x")
                                  .arg(d);
        if (dbc.connect(probe, &msgs)) {
            dbc.close();
        } else {
            const bool syntax = std::any_of(msgs.begin(), msgs.end(), [](const DbMessage& x) {
                return x.text.contains(QLatin1String("yntax"));
            });
            // Only a failure that mentions a syntax error means Doubled. A connect that succeeds,
            // or an environment that cannot open, also leaves Doubled.
            rule = syntax ? BraceRule::Doubled : BraceRule::Raw;
        }
    }
    // The answer is stored whatever the probe's outcome, so a driver is never probed twice.
    known.insert(driver, rule);
    return rule;
}

}  // namespace

namespace {

QString ourConfFile() {
    return userDataFolder() + QStringLiteral("freetds.conf");
}

// Before any thread of the process can reach FreeTDS: the environment is not
// changed once connections run.
void pointFreeTdsAtOurFile() {
    // A variable set from outside is left alone; ensureFreeTdsSection then refuses to write.
    if (qEnvironmentVariableIsSet("FREETDSCONF")) return;
    QDir().mkpath(userDataFolder());
    // An existing file is kept with its sections; a failed first write is ignored here.
    if (!QFileInfo::exists(ourConfFile())) {
        QString ignored;
        platform::writePrivateFile(ourConfFile(),
                                   "# Morvane Backup: the servers whose certificate it checks.\n",
                                   &ignored);
    }
    // Must happen before any connection, because the environment is not changed once connections
    // run.
    qputenv("FREETDSCONF", QFile::encodeName(ourConfFile()));
}
Q_COREAPP_STARTUP_FUNCTION(pointFreeTdsAtOurFile)

std::mutex confLock;

}  // namespace

bool ensureFreeTdsSection(const ConnectionParams& p, QString* error) {
    // Sections written to our file are of no use when FreeTDS reads a different one.
    if (qEnvironmentVariable("FREETDSCONF") != ourConfFile()) {
        if (error)
            *error = QStringLiteral("Sertifika denetlenemiyor: FREETDSCONF başka bir dosyayı "
                                    "gösteriyor (%1).")
                         .arg(qEnvironmentVariable("FREETDSCONF"));
        return false;
    }
    const ServerName n = freeTdsServerName(p.server);
    const QString name = freeTdsSectionName(n);
    // The machine's certificate authorities, where Debian and its relatives keep them.
    QString ca = QStringLiteral("/etc/ssl/certs/ca-certificates.crt");
    if (!QFileInfo::exists(ca)) ca = QStringLiteral("/etc/pki/tls/certs/ca-bundle.crt");
    QString section = QStringLiteral("[%1]\n\thost = %2\n").arg(name, n.host);
    // A port wins over an instance, as in the connection string.
    if (n.port > 0)
        section += QStringLiteral("\tport = %1\n").arg(n.port);
    else if (!n.instance.isEmpty())
        section += QStringLiteral("\tinstance = %1\n").arg(n.instance);
    section += QStringLiteral("\ttds version = 7.4\n\tencryption = %1\n\tca file = %2\n"
                              "\tcheck certificate hostname = yes\n")
                   .arg(p.encryption == ConnectionParams::Encryption::Require
                            ? QStringLiteral("require")
                            : QStringLiteral("request"),
                        ca);
    // Serialises this process's read, edit and write of the shared file.
    std::lock_guard lock(confLock);
    QFile f(ourConfFile());
    QString text;
    if (f.open(QIODevice::ReadOnly)) text = QString::fromUtf8(f.readAll());
    f.close();
    // Replaces this server's section, keeps the others.
    const qsizetype at = text.indexOf(QLatin1Char('[') + name + QLatin1Char(']'));
    if (at >= 0) {
        qsizetype end = text.indexOf(QStringLiteral("\n["), at + 1);
        text.remove(at, end < 0 ? text.size() - at : end + 1 - at);
    }
    // Keeps the new section starting on its own line.
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n'))) text += QLatin1Char('\n');
    text += section;
    return platform::writePrivateFile(ourConfFile(), text.toUtf8(), error);
}

// An empty name means the default driver. Names that are neither FreeTDS nor "ODBC Driver…" keep
// DriverTraits' defaults.
DriverTraits lookUpDriver(const QString& driver) {
    DriverTraits t;
    t.name = driver.isEmpty() ? defaultOdbcDriver() : driver;
    if (isFreeTds(t.name)) {
        t.family = DriverTraits::Family::FreeTds;
        t.braces = freeTdsBraceRule(t.name);
    } else if (t.name.startsWith(QLatin1String("ODBC Driver"), Qt::CaseInsensitive)) {
        t.family = DriverTraits::Family::Microsoft;
    }
    return t;
}

QString defaultOdbcDriver() {
    // The first match in the order installedDrivers gives, so with several candidates the listing
    // order decides.
    for (const odbc::DriverInfo& d : odbc::installedDrivers())
        if (d.name.contains(QLatin1String("SQL Server"), Qt::CaseInsensitive) ||
            d.name.compare(QLatin1String("FreeTDS"), Qt::CaseInsensitive) == 0)
            return d.name;
    return platform::fallbackOdbcDriver();
}

}  // namespace morvane
