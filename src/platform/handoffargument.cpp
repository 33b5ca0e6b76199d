/*
 * Gives the program's arguments after the executable name as one string, and on Windows attaches
 * output to the parent's console. On Windows the text is cut from the raw command line, so its
 * quoting stays as typed; elsewhere the parsed arguments are joined with spaces.
 */
#include "platform/handoffargument.h"

#ifdef Q_OS_WIN
#include <windows.h>

#include <cstdio>
#endif

namespace morvane::platform {

#ifdef Q_OS_WIN

QString handOffArgument(const QStringList&) {
    const QString line = QString::fromWCharArray(GetCommandLineW());
    qsizetype at = 0;
    // A quoted executable name ends at the next quote; an unclosed quote leaves no arguments.
    if (line.startsWith(QLatin1Char('"'))) {
        const qsizetype close = line.indexOf(QLatin1Char('"'), 1);
        at = close < 0 ? line.size() : close + 1;
    } else {
        while (at < line.size() && !line[at].isSpace()) ++at;
    }
    while (at < line.size() && line[at].isSpace()) ++at;
    return line.mid(at);
}

void useParentConsole() {
    // This succeeds only when the parent process has a console; stdout and stderr are then
    // reopened onto it so that printed text appears there.
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        FILE* f = nullptr;
        freopen_s(&f, "CONOUT$", "w", stdout);
        freopen_s(&f, "CONOUT$", "w", stderr);
    }
}

#else

QString handOffArgument(const QStringList& arguments) {
    return arguments.mid(1).join(QLatin1Char(' '));
}

void useParentConsole() {}

#endif

}  // namespace morvane::platform
