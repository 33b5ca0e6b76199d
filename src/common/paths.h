#pragma once

#include <QString>

namespace morvane {

// ProgramKlasoru: where the log, the list and the hand-off file live, with a
// trailing separator. The program's own folder when it is writable (a copy
// unpacked somewhere); otherwise (an installed program) the per-user
// application-data folder. MORVANE_PROGRAM_DIR overrides both, for tests and
// for administrators who want the files elsewhere.
QString programFolder();

// The user's own data folder, whatever the program folder is: where what
// belongs to one user alone is kept (the password's file when there is no
// credential store). With a trailing separator.
QString userDataFolder();

// Where the program's executables live (the restore program, mesgul.mvn).
QString executableFolder();

// For tests: replaces the folder (empty restores the normal rule).
void setProgramFolder(const QString& folder);

// The organisation and application names both programs share, so that they
// find the same settings and per-user folders. Called before the application
// object is made: what runs while it is constructed (the place of the
// private freetds.conf) already needs them.
void setProgramIdentity();

// Appends the separator the folder needs.
QString withTrailingSlash(const QString& folder);

}  // namespace morvane
