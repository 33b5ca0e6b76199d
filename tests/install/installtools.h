/*
 * Runs external commands for the install tests and reads what they leave behind. run starts a
 * process with standard output and error merged and turns every failure to start, time-out or
 * crash into exitCode -1 with a message in out. installInto builds on run to call cmake --install
 * on this build tree with a chosen prefix, optionally staged under DESTDIR. readDesktopEntry and
 * filesBelow then inspect the result: the keys of a desktop entry's main group, and the sorted
 * relative paths of the files beneath a folder.
 */
#pragma once
// Helpers for tests that install the program the way a user would.
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

namespace morvane {

// Outcome of run: exitCode stays -1 unless the process exited normally, so ok() holds only for a
// normal exit with code 0.
struct Ran {
    int exitCode = -1;
    QString out;  // standard output and error, merged
    bool ok() const { return exitCode == 0; }
};

inline Ran run(const QString& program, const QStringList& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
               int timeoutMs = 240000) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    Ran r;
    if (!p.waitForStarted()) {
        r.out = program + QStringLiteral(": ") + p.errorString();
        return r;
    }
    // On time-out the child is killed and reaped before returning, so it does not outlive the
    // call; whatever it printed is dropped.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.out = program + QStringLiteral(" did not finish");
        return r;
    }
    r.out = QString::fromUtf8(p.readAll());
    // After a crash Qt's exitCode carries no meaning, so a crash is reported as -1, the same as a
    // failure to start.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// `cmake --install` of this build tree under `prefix`, staged below `destdir` when given.
inline Ran installInto(const QString& prefix, const QString& destdir = {},
                       QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) {
    // Without staging, a DESTDIR inherited from the caller's environment is removed so that it
    // cannot silently redirect the install.
    if (destdir.isEmpty())
        env.remove(QStringLiteral("DESTDIR"));
    else
        env.insert(QStringLiteral("DESTDIR"), destdir);
    return run(QStringLiteral(MORVANE_CMAKE_COMMAND),
               {"--install", QStringLiteral(MORVANE_BINARY_DIR), "--prefix", prefix}, env);
}

// The keys of a desktop entry's [Desktop Entry] group.
inline QMap<QString, QString> readDesktopEntry(const QString& path) {
    QMap<QString, QString> keys;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return keys;
    bool inMain = false;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        // Blank lines and comment lines are skipped; a line whose '=' is missing or comes first is
        // ignored too, and a repeated key keeps its last value.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Each group header switches the flag, so keys of any later group, such as a desktop
            // action, are left out.
            inMain = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (inMain && eq > 0) keys.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return keys;
}

// Every regular file below `root`, as paths relative to it.
inline QStringList filesBelow(const QString& root) {
    QStringList out;
    QDir base(root);
    // The lambda recurses by receiving itself; a symlink to a folder is listed as an entry rather
    // than followed, so a link loop cannot recurse forever.
    const auto walk = [&](auto&& self, const QString& dir) -> void {
        const QFileInfoList entries =
            QDir(dir).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QFileInfo& e : entries) {
            if (e.isDir() && !e.isSymLink())
                self(self, e.filePath());
            else
                out << base.relativeFilePath(e.filePath());
        }
    };
    walk(walk, root);
    // Sorted so the result can be compared directly with a sorted list of expected paths.
    out.sort();
    return out;
}

}  // namespace morvane
