#include "backup/connectionstring.h"

#include <QRegularExpression>

namespace morvane {

namespace {

// False when the driver cannot take the value safely.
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

}  // namespace

ServerName parseServerName(QString s) {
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

QString formatConnectionString(const ConnectionParams& p, const DriverTraits& driver) {
    QString server = p.server.trimmed();
    QString extra;
    if (driver.family == DriverTraits::Family::FreeTds) {
        // FreeTDS knows neither (local) nor '.', and wants the port apart.
        ServerName n = parseServerName(server);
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
    } else if (driver.family == DriverTraits::Family::Microsoft) {
        // The newer drivers insist on a trusted certificate, which a server on
        // the same machine seldom has. Keep-alive as the driver's own default,
        // said aloud: a vanished server is noticed within a minute.
        extra += QStringLiteral(";TrustServerCertificate=yes;KeepAlive=30;KeepAliveInterval=1");
    }
    QString d = driver.name, qServer, qUser, qPassword;
    d.replace(QLatin1Char('}'), QStringLiteral("}}"));
    if (!quoted(server, driver.braces, &qServer) || !quoted(p.user, driver.braces, &qUser) ||
        !quoted(p.password, driver.braces, &qPassword))
        return {};
    return QStringLiteral("Driver={%1};Server=%2").arg(d, qServer) + extra +
           QStringLiteral(";UID=%1;PWD=%2;Database=master").arg(qUser, qPassword);
}

QString connectionString(const ConnectionParams& p) {
    return formatConnectionString(p, lookUpDriver(p.driver));
}

}  // namespace morvane
