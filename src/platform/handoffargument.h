#pragma once

#include <QString>
#include <QStringList>

namespace morvane::platform {

// The one argument the main program hands the restore program, as the
// restore program gets it. On Windows the raw command line after the
// program's path: startWithRawArgument() puts the text there as it is, and
// splitting it the usual way would break it at its spaces. Elsewhere the
// arguments after the program, joined by a space where a shell split a text
// typed without quotes. `arguments` are the program's, the program first.
QString handOffArgument(const QStringList& arguments);

// A Windows program without a console of its own (built for the windowing
// subsystem, so the hand-off opens no console window) writes to the console
// it was started from, for its command-line mode. Nothing elsewhere.
void useParentConsole();

}  // namespace morvane::platform
