#pragma once

#include <QString>

#include "database/dbtypes.h"
#include "database/odbcdrivers.h"

namespace morvane {

// A server name as SQL Server users type it: host, host\instance, host,port,
// tcp:host,port; (local) and "." are this machine.
struct ServerName {
    QString host, instance;
    int port = 0;
};
ServerName parseServerName(QString typed);

// The name as FreeTDS takes it: (local), "." and nothing are 127.0.0.1.
ServerName freeTdsServerName(const QString& typed);
// The freetds.conf section that describes this server with certificate
// checking (written by ensureFreeTdsSection before a connection).
QString freeTdsSectionName(const ServerName& n);

// The ODBC connection string for these values and this driver, pure text
// work. Every value is quoted so that a ';', '{' or '}' in it stays inside it
// and cannot add or change an attribute. Empty when a value cannot be passed
// to this driver without changing the string's meaning (a "};" for an older
// FreeTDS).
QString formatConnectionString(const ConnectionParams& p, const DriverTraits& driver);

// The same for the driver the values name (or the default one), looked up
// among the installed drivers.
QString connectionString(const ConnectionParams& p);

}  // namespace morvane
