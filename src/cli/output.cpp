/*
 * Writes UTF-8 lines to the standard streams, flushing each one, and installs Qt message handlers
 * that either send every non-debug message to the detail log or drop them all; both handlers abort
 * on a fatal message.
 */
#include "cli/output.h"

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include "log/detaillog.h"

namespace morvane::cli {

namespace {
void write(FILE* f, const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f);
    std::fflush(f);
}

void toDetailLog(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtDebugMsg) return;
    logDetail(QStringLiteral("Qt: ") + text);
    // A fatal message still ends the process, after it is logged.
    if (type == QtFatalMsg) std::abort();
}

void nowhere(QtMsgType type, const QMessageLogContext&, const QString&) {
    if (type == QtFatalMsg) std::abort();
}
}  // namespace

void out(const QString& line) {
    write(stdout, line);
}

void err(const QString& line) {
    write(stderr, line);
}

void useParentConsole() {
#ifdef Q_OS_WIN
    // Untested on Windows: the standard streams are left alone when they
    // already go somewhere (a file, a pipe).
    if (GetStdHandle(STD_OUTPUT_HANDLE) == nullptr && AttachConsole(ATTACH_PARENT_PROCESS)) {
        [[maybe_unused]] FILE* o = std::freopen("CONOUT$", "w", stdout);
        [[maybe_unused]] FILE* e = std::freopen("CONOUT$", "w", stderr);
        SetConsoleOutputCP(CP_UTF8);
    }
#endif
}

void sendQtMessagesToDetailLog() {
    qInstallMessageHandler(toDetailLog);
}

void dropQtMessages() {
    qInstallMessageHandler(nowhere);
}

}  // namespace morvane::cli
