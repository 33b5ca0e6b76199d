#include "database/connectionstring.h"

#include <QCryptographicHash>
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

ServerName freeTdsServerName(const QString& typed) {
    ServerName n = parseServerName(typed);
    if (n.host.isEmpty() || n.host == QLatin1String(".") ||
        n.host.compare(QLatin1String("(local)"), Qt::CaseInsensitive) == 0)
        n.host = QStringLiteral("127.0.0.1");
    return n;
}

QString freeTdsSectionName(const ServerName& n) {
    const QByteArray key = (n.host + QLatin1Char('\\') + n.instance + QLatin1Char(',') +
                            QString::number(n.port)).toUtf8();
    return QStringLiteral("morvane-") +
           QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(12));
}

QString formatConnectionString(const ConnectionParams& p, const DriverTraits& driver) {
    QString server = p.server.trimmed();
    QString extra;
    QString serverKey = QStringLiteral("Server");
    if (driver.family == DriverTraits::Family::FreeTds) {
        // FreeTDS knows neither (local) nor '.', and wants the port apart.
        const ServerName n = freeTdsServerName(p.server);
        server = n.host;
        if (!p.trustServerCertificate && p.encryption != ConnectionParams::Encryption::Off) {
            // A certificate is checked only through a configuration section
            // that names the machine's certificate authorities.
            serverKey = QStringLiteral("Servername");
            server = freeTdsSectionName(n);
        } else if (n.port > 0) {
            extra += QStringLiteral(";Port=%1").arg(n.port);
        } else if (!n.instance.isEmpty()) {
            server += QLatin1Char('\\') + n.instance;
        }
        // TDS 7.4 and UTF-8 on the client side keep Turkish names and passwords intact.
        extra += QStringLiteral(";TDS_Version=7.4;ClientCharset=UTF-8");
        // FreeTDS reads only these three words; it checks a certificate only
        // against a CA file from its configuration (see freeTdsCheckedServer).
        static const char* const words[] = {"off", "request", "require"};
        extra += QStringLiteral(";Encryption=%1").arg(QLatin1String(words[int(p.encryption)]));
    } else if (driver.family == DriverTraits::Family::Microsoft) {
        // Keep-alive as the driver's own default, said aloud: a vanished
        // server is noticed within a minute.
        static const char* const words[] = {"no", "no", "yes"};
        extra += QStringLiteral(";Encrypt=%1;TrustServerCertificate=%2;KeepAlive=30;KeepAliveInterval=1")
                     .arg(QLatin1String(words[int(p.encryption)]),
                          p.trustServerCertificate ? QStringLiteral("yes") : QStringLiteral("no"));
    }
    QString d = driver.name, qServer, qUser, qPassword;
    d.replace(QLatin1Char('}'), QStringLiteral("}}"));
    if (!quoted(server, driver.braces, &qServer) || !quoted(p.user, driver.braces, &qUser) ||
        !quoted(p.password, driver.braces, &qPassword))
        return {};
    // The driver manager looks for "DRIVER" itself; spelled so, it is found
    // even by a caller that has not made its thread's locale neutral.
    return QStringLiteral("DRIVER={%1};%2=%3").arg(d, serverKey, qServer) + extra +
           QStringLiteral(";UID=%1;PWD=%2;Database=master").arg(qUser, qPassword);
}

QString connectionString(const ConnectionParams& p) {
    return formatConnectionString(p, lookUpDriver(p.driver));
}

}  // namespace morvane
