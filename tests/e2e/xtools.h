#pragma once
// Small helpers for tests that drive the real program in an X display.
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>

namespace morvane {

inline QString xdo(const QStringList& args, int timeoutMs = 10000) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(timeoutMs);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The id of the first visible window whose name matches `regex`, or empty.
inline QString waitForWindow(const QString& regex, int timeoutMs = 20000) {
    QElapsedTimer t;
    t.start();
    do {
        const QString ids = xdo({"search", "--onlyvisible", "--name", regex});
        if (!ids.isEmpty()) return ids.split(QLatin1Char('\n')).first();
        QTest::qWait(100);
    } while (t.elapsed() < timeoutMs);
    return {};
}

inline void startProgram(QProcess& p, const QString& dataDir, const QProcessEnvironment& extra = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MORVANE_PROGRAM_DIR"), dataDir);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    for (const QString& k : extra.keys()) env.insert(k, extra.value(k));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral(MORVANE_APP_PATH), {});
    QVERIFY(p.waitForStarted());
}

// Ends the program through its exit button's shortcut (Alt+P, "&PROGRAMDAN ÇIK").
// With no window manager, keyboard focus follows the pointer: point at the window first.
inline void exitProgram(const QString& win) {
    xdo({"mousemove", "--window", win, "5", "5"});
    xdo({"windowfocus", "--sync", win});
    xdo({"key", "--clearmodifiers", "--window", win, "alt+p"});
}

// Saves a screenshot of the whole display under <build>/screenshots/<name>.png.
inline void screenshot(const QString& name) {
    const QString dir = QStringLiteral(MORVANE_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    QProcess::execute(QStringLiteral("import"), {"-window", "root", dir + QLatin1Char('/') + name + ".png"});
}

}  // namespace morvane
