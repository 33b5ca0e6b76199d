#pragma once

// The commands of the command line; each returns the process's exit status
// and runs inside the QCoreApplication that runCommandLine() made.
namespace morvane::cli {

int runBackup();
int showStatus(bool json);
int verifyArchives();
int runScheduler();

}  // namespace morvane::cli
