/*
 * Reads one line from standard input without echoing it on a terminal. readLine collects bytes up
 * to the newline. readSecretLine hides echo, shows the prompt on standard error only for a
 * terminal, reads, then puts the terminal back. On POSIX, handlers for SIGINT, SIGTERM and SIGHUP
 * restore the saved terminal if the program is ended while echo is off. echoOff tells those
 * handlers whether there is anything to restore.
 */
#include "platform/secretinput.h"

#include <QByteArray>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>

#include <csignal>
#endif

namespace morvane::platform {

namespace {

std::optional<QByteArray> readLine() {
    QByteArray line;
    for (;;) {
        const int c = std::fgetc(stdin);
        if (c == EOF) {
            // End of input before any byte means no line. End after some bytes returns them as the
            // last line, so "abc" with no newline gives "abc".
            if (line.isEmpty()) return std::nullopt;
            break;
        }
        if (c == '\n') break;
        line += char(c);
    }
    // A line ending "pw\r\n" yields "pw".
    if (line.endsWith('\r')) line.chop(1);
    return line;
}

#ifndef Q_OS_WIN
// The terminal as it was, put back when a signal ends the program while
// echo is off: a shell left without echo looks broken.
termios savedTerminal;
volatile sig_atomic_t echoOff = 0;

void restoreAndRaise(int sig) {
    if (echoOff) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    // The default action is put back and the signal raised again, so the process still ends by
    // that signal.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}
#endif

}  // namespace

std::optional<QString> readSecretLine(const QString& prompt, bool* fromTerminal) {
#ifdef Q_OS_WIN
    const bool terminal = _isatty(_fileno(stdin)) != 0;
    if (fromTerminal) *fromTerminal = terminal;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    const bool hide = terminal && GetConsoleMode(in, &mode);
    if (hide) SetConsoleMode(in, mode & ~DWORD(ENABLE_ECHO_INPUT));
    if (terminal) {
        std::fputs(prompt.toUtf8().constData(), stderr);
        std::fflush(stderr);
    }
    const auto line = readLine();
    if (hide) {
        SetConsoleMode(in, mode);
        // Hidden echo swallowed the Enter too. This newline moves output off the prompt's line.
        std::fputs("\n", stderr);
    }
#else
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    if (fromTerminal) *fromTerminal = terminal;
    bool hide = false;
    using Handler = void (*)(int);
    Handler oldInt = SIG_DFL, oldTerm = SIG_DFL, oldHup = SIG_DFL;
    if (terminal) {
        // Echo goes off before the prompt shows: what is typed as soon as it
        // shows is neither seen nor lost.
        if (::tcgetattr(STDIN_FILENO, &savedTerminal) == 0) {
            termios quiet = savedTerminal;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            // ECHONL still echoes the newline, so Enter moves the cursor although the typed
            // characters stay hidden.
            quiet.c_lflag |= ECHONL;
            oldInt = std::signal(SIGINT, restoreAndRaise);
            oldTerm = std::signal(SIGTERM, restoreAndRaise);
            oldHup = std::signal(SIGHUP, restoreAndRaise);
            // The flag is set before echo goes off, so a signal arriving just after the change
            // still restores the terminal. It is cleared again if the change failed.
            echoOff = 1;
            hide = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
            if (!hide) echoOff = 0;
        }
        std::fputs(prompt.toUtf8().constData(), stderr);
        std::fflush(stderr);
    }
    const auto line = readLine();
    if (hide) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        echoOff = 0;
        std::signal(SIGINT, oldInt);
        std::signal(SIGTERM, oldTerm);
        std::signal(SIGHUP, oldHup);
    }
#endif
    if (!line) return std::nullopt;
    // The bytes are decoded with the local 8-bit encoding.
    return QString::fromLocal8Bit(*line);
}

}  // namespace morvane::platform
