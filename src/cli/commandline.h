#pragma once

#include <QString>
#include <QStringList>

namespace morvane::cli {

enum class Command {
    Window,
    Help,
    Version,
    RunBackup,
    Status,
    VerifyArchives,
    Scheduler,
    NewKey,
    StoreSecret,
    Usage
};

struct ParsedCommandLine {
    Command command = Command::Window;
    bool json = false;  // --status as one JSON object
    QString keyFile;    // --new-key FILE
    // --run-backup for these databases, or every user database, this once
    // instead of the stored choice (which stays as it is).
    QStringList databases;  // --database NAME, in the order given
    bool allDatabases = false;  // --all-databases
    QString secretName; // --store-secret NAME
    QString error;      // Usage: what is wrong, in Turkish
};

// Exit statuses of the commands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the backup failed, an archive is bad (--status: see status.h)
inline constexpr int kExitUsage = 2;   // a usage or settings error

// Whether the arguments (program name excluded) start the tray program: none
// at all, or only options Qt's windowing takes for itself (a session manager
// restarts the program with "-session <id>").
bool startsWindow(const QStringList& args);

// The arguments, program name first.
ParsedCommandLine parseCommandLine(const QStringList& arguments);

QString helpText();
QString versionText();

// The program when it does not start the window: builds its own
// QCoreApplication, needs no display, returns the exit status.
int runCommandLine(int argc, char* argv[]);

}  // namespace morvane::cli
