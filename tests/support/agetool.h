#pragma once
// The reference age tool for tests: encrypting for a key, and anything with a
// passphrase, which the tool reads only from a terminal: it then runs on a
// pseudo-terminal that answers each of its passphrase prompts.
#include <QProcess>
#include <QString>
#include <QStringList>

namespace morvane::testing {

struct AgeRun {
    int code = -1;
    QByteArray output;  // its standard output and error, or the terminal's
};

inline AgeRun runAge(const QStringList& args, const QString& passphrase = {}) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (passphrase.isEmpty()) {
        p.start(QStringLiteral("age"), args);
    } else {
        p.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), QStringLiteral(R"(
import os, pty, sys
pid, fd = pty.fork()
if pid == 0:
    os.execvp("age", ["age"] + sys.argv[2:])
seen, answered = b"", 0
while True:
    try:
        chunk = os.read(fd, 1024)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
    sys.stdout.buffer.write(chunk)
    while seen.count(b"assphrase") > answered:
        answered += 1
        os.write(fd, sys.argv[1].encode() + b"\n")
sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
)"),
                                                       passphrase} +
                                               args);
    }
    p.closeWriteChannel();
    AgeRun r;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.output = p.readAllStandardOutput();
    return r;
}

}  // namespace morvane::testing
