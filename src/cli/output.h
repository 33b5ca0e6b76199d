#pragma once

#include <QString>

namespace morvane::cli {

// One line on standard output / standard error, in UTF-8, written at once:
// a service's lines reach the journal as they happen.
void out(const QString& line);
void err(const QString& line);

// Qt's own diagnostics (the credential store's, the runtime folder's) go to
// the detail log, or nowhere for a command that only reads (a monitor asking
// every few minutes would fill the log): what a command prints is its own
// Turkish lines only.
void sendQtMessagesToDetailLog();
void dropQtMessages();

// A Windows program built for the window has no console of its own: the
// command line writes to the console it was started from, when there is one.
void useParentConsole();

}  // namespace morvane::cli
