#pragma once

#include <QString>

namespace morvane {

struct ConnectionParams;

// How a driver reads a braced value in a connection string. The ODBC rule
// doubles '}' inside braces; older FreeTDS releases instead end the value at
// the first "};" and take the rest as it is.
enum class BraceRule { Doubled, Raw };

// What the connection string must know about the driver it is for.
struct DriverTraits {
    enum class Family {
        FreeTds,    // wants host and port apart, knows neither (local) nor "."
        Microsoft,  // "ODBC Driver NN for SQL Server": encrypts and checks certificates by default
        Other       // the old "SQL Server" driver and anything else: names passed as typed
    };
    QString name;
    Family family = Family::Other;
    BraceRule braces = BraceRule::Doubled;
};

// Looks the driver up among the installed ones (empty: the default below).
// For FreeTDS this also finds out, once per driver and process, which brace
// rule it follows, by a connection attempt to a closed local port.
DriverTraits lookUpDriver(const QString& driver);

// FreeTDS checks a server's certificate only when a freetds.conf section names
// the certificate authorities. The program keeps its own file of such
// sections (freetds.conf in the per-user data folder, pointed to by
// FREETDSCONF from the start of the process, unless an administrator set that
// already; FreeTDS goes on to the usual files for any other server) and
// writes the section for these values before a connection that checks the
// certificate: the machine's certificate authorities, or the file
// SSL_CERT_FILE names, and the certificate's names checked against the host.
// False (and `error`) when the section cannot be written or another file is in charge.
bool ensureFreeTdsSection(const ConnectionParams& p, QString* error);

// The first installed driver whose name contains "SQL Server" or is "FreeTDS"
// (the platform's usual name when none is installed).
QString defaultOdbcDriver();

}  // namespace morvane
