#pragma once
// Starting at log-in. Linux installs a log-in entry (the freedesktop autostart
// folder); a Windows copy lists itself among the user's Run programs the first
// time it starts, and never again, so a user who takes it off stays off.
#include <QString>

class QSettings;

namespace morvane {

// The user's log-in programs on Windows, as a QSettings native path.
inline constexpr char kRunKeyPath[] =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The name of our value under that key.
inline constexpr char kRunValueName[] = "Morvane Backup";
// Where the program remembers that it has registered itself (its own settings).
inline constexpr char kAutostartDoneKey[] = "Kurulum/Oturum Acilisinda Baslat";

enum class AutostartResult {
    Registered,     // the value was written now
    AlreadyListed,  // something (an installer, an earlier copy) listed the program already
    AlreadyDone,    // an earlier start registered it; whatever the user did since stands
    Failed,         // the Run key could not be written; the next start tries again
};

// The Run value for an executable: its Windows path in quotes, since an
// unquoted path with spaces ("C:\Program Files\...") starts the wrong program.
QString runCommandFor(const QString& executablePath);

// The rule itself, on any pair of settings stores (the registry on Windows,
// files in the tests).
AutostartResult registerRunAtFirstStart(QSettings& runKey, QSettings& ownSettings,
                                        const QString& executablePath);

// Called once at start-up by the running copy: the rule above on Windows,
// nothing elsewhere.
void registerAutostartAtFirstStart();

}  // namespace morvane
