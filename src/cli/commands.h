#pragma once

// The commands of the command line; each returns the process's exit status
// and runs inside the QCoreApplication that runCommandLine() made.
#include <QStringList>

namespace morvane::cli {

// `databases` or `allDatabases`: those, this once, instead of the stored choice.
int runBackup(const QStringList& databases = {}, bool allDatabases = false);
int showStatus(bool json);
int verifyArchives();
int runScheduler();

}  // namespace morvane::cli
