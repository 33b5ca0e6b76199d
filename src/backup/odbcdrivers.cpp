#include "backup/odbcdrivers.h"

#include <QHash>
#include <algorithm>
#include <mutex>

#include "backup/odbc.h"
#include "platform/traits.h"

namespace morvane {

namespace {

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

}  // namespace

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
    for (const odbc::DriverInfo& d : odbc::installedDrivers())
        if (d.name.contains(QLatin1String("SQL Server"), Qt::CaseInsensitive) ||
            d.name.compare(QLatin1String("FreeTDS"), Qt::CaseInsensitive) == 0)
            return d.name;
    return platform::fallbackOdbcDriver();
}

}  // namespace morvane
