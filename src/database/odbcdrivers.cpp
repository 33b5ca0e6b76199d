#include "database/odbcdrivers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <mutex>

#include "common/paths.h"
#include "database/connectionstring.h"
#include "database/odbc.h"
#include "platform/certificates.h"
#include "platform/privatefile.h"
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
                                  "DRIVER={%1};Server=127.0.0.1;APP={a}b};Port=1;"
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

namespace {

// The file FREETDSCONF was pointed at when the process started; empty when
// an administrator had pointed it somewhere already.
QString& ourConfFile() {
    static QString file;
    return file;
}

// Before any thread of the process can reach FreeTDS: the environment is not
// changed once connections run. The per-user data folder follows the
// program's names, which the programs set before their application object
// (setProgramIdentity); the file itself is written with the first section.
void pointFreeTdsAtOurFile() {
    if (qEnvironmentVariableIsSet("FREETDSCONF")) return;
    ourConfFile() = userDataFolder() + QStringLiteral("freetds.conf");
    qputenv("FREETDSCONF", QFile::encodeName(ourConfFile()));
}
Q_COREAPP_STARTUP_FUNCTION(pointFreeTdsAtOurFile)

std::mutex confLock;

// FreeTDS reads a value up to ';' or '#', folds runs of blanks into one and
// reads lines of at most 255 bytes: a value that would not come back as it
// was written (or would start a line of its own) is not written at all.
bool fitsFreeTdsConf(const QString& value) {
    static const QRegularExpression unsafe(QStringLiteral("[;#\\x00-\\x1f\\x7f]|\\s\\s|^\\s|\\s$"));
    return !value.contains(unsafe) && value.toUtf8().size() <= 200;
}

}  // namespace

bool ensureFreeTdsSection(const ConnectionParams& p, QString* error) {
    const QString conf = ourConfFile();
    if (conf.isEmpty() || qEnvironmentVariable("FREETDSCONF") != conf) {
        if (error)
            *error = QStringLiteral(
                         "FREETDSCONF değişkenini kaldırın ya da \"Sertifikaya "
                         "Guven\" ayarını 1 yapın. Sertifika denetlenemiyor: "
                         "FREETDSCONF başka bir dosyayı gösteriyor (%1).")
                         .arg(qEnvironmentVariable("FREETDSCONF"));
        return false;
    }
    const ServerName n = freeTdsServerName(p.server);
    const QString name = freeTdsSectionName(n);
    const QString ca = platform::certificateAuthorities();
    if (!QFileInfo(ca).isFile()) {
        if (error)
            *error = QStringLiteral(
                         "SSL_CERT_FILE değişkenini bir sertifika dosyasına yöneltin "
                         "ya da kaldırın: sunucunun sertifikası denetlenemiyor, "
                         "sertifika yetkilileri dosyası yok (%1).")
                         .arg(ca);
        return false;
    }
    for (const QString& value : {n.host, n.instance, ca}) {
        if (!value.isEmpty() && !fitsFreeTdsConf(value)) {
            if (error)
                *error = QStringLiteral(
                             "Server adını ya da SSL_CERT_FILE yolunu sadeleştirin "
                             "(';', '#', satır sonu, art arda boşluk olmadan, kısa): "
                             "sunucunun sertifikası denetlenemiyor, FreeTDS \"%1\" "
                             "değerini okuyamaz.")
                             .arg(value);
            return false;
        }
    }
    // FreeTDS checks the certificate's names against the section's host, as
    // typed (an address against the certificate's IP addresses).
    QString section = QStringLiteral("[%1]\n\thost = %2\n").arg(name, n.host);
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
    std::lock_guard lock(confLock);
    QFile f(conf);
    QString text;
    if (f.open(QIODevice::ReadOnly)) text = QString::fromUtf8(f.readAll());
    f.close();
    if (text.isEmpty())
        text = QStringLiteral("# Morvane Backup: sertifikası denetlenen sunucular.\n");
    // Replaces this server's section, keeps the others.
    const qsizetype at = text.indexOf(QLatin1Char('[') + name + QLatin1Char(']'));
    if (at >= 0) {
        qsizetype end = text.indexOf(QStringLiteral("\n["), at + 1);
        text.remove(at, end < 0 ? text.size() - at : end + 1 - at);
    }
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n'))) text += QLatin1Char('\n');
    text += section;
    return platform::writePrivateFile(conf, text.toUtf8(), error);
}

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
