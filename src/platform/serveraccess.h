#pragma once

#include <QString>
#include <QStringList>

namespace morvane::platform {

// The account the database server runs under and writes its backup files as
// (on Linux the user `mssql`; on Windows the service's own account).
QString defaultServerAccount();

// Whether that account exists on this machine. When it does not, the server
// runs under another account (or on another machine) and nothing is granted.
bool serverAccountExists(const QString& account);

// Makes `folder` (which exists and is ours) a place where `account` can
// create and write files, and where the files it creates stay readable and
// deletable by us: on Linux a POSIX ACL entry for the account on the folder
// and a default ACL that gives both of us rights on every new file (a
// default ACL replaces the server's umask for them). Every parent the account
// cannot pass gets a traverse-only entry when it is ours; `changes` lists
// each folder that was changed. Returns an empty string when the account can
// work there, otherwise one Turkish sentence that names the account, the
// folder and the fix. Nothing to do on Windows (untested there): a folder
// made under a drive's root inherits rights the service has.
QString grantServerAccess(const QString& folder, const QString& account, QStringList* changes);

}  // namespace morvane::platform
